// SHA-256 on OpenSSL's EVP digest interface.
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace platform {

namespace {

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("SHA-256: ") + what);
}

} // namespace

struct CSha256::Impl {
    MdContextPtr context;

    void Start()
    {
        if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            Fail("the system offers no SHA-256");
    }
};

CSha256::CSha256() : m_impl(std::make_unique<Impl>())
{
    m_impl->context.reset(EVP_MD_CTX_new());
    if (!m_impl->context)
        Fail("out of memory");
    m_impl->Start();
}

CSha256::~CSha256() = default;

void CSha256::Update(const void* data, std::size_t size)
{
    if (size != 0 && EVP_DigestUpdate(m_impl->context.get(), data, size) != 1)
        Fail("the digest refused its input");
}

Sha256Digest CSha256::Final()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_impl->context.get(), digest.data(), &length) != 1 || length != digest.size())
        Fail("the digest could not be finished");
    m_impl->Start();
    return digest;
}

Sha256Digest Sha256Of(const void* data, std::size_t size)
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size())
        Fail("the digest could not be made");
    return digest;
}

} // namespace platform
