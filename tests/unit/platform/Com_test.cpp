#include "platform/Com.h"

#include "platform/LastError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

const char* kClass = "{11111111-2222-3333-4444-555555555555}";
const char* kIface = "{AAAAAAAA-2222-3333-4444-555555555555}";

// Each instance adds one to *m_alive while it lives. Invoke answers only dispid 7, replying
// "args:" and the argument count.
class CCounter final : public platform::CDispatchObject {
public:
    explicit CCounter(int* alive) : m_alive(alive) { ++*m_alive; }
    ~CCounter() override { --*m_alive; }
    platform::HRESULT Invoke(std::int32_t dispid, const std::vector<platform::Variant>& args,
                             platform::Variant* result) override
    {
        if (dispid != 7)
            return platform::DISP_E_MEMBERNOTFOUND;
        *result = std::string("args:") + std::to_string(args.size());
        return platform::S_OK;
    }

private:
    int* m_alive;
};

// Fixtures are read from the build folder that VH_BINARY_DIR names.
std::string Fixture(const char* name) { return std::string(VH_BINARY_DIR) + "/fixtures/" + name; }

// An environment variable of the C runtime, which the loaded library shares;
// an empty value removes it.
void SetVariable(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

} // namespace

TEST(Com, InitialisationIsCountedPerThread)
{
    // The first call on a thread gives S_OK and a nested call gives S_FALSE. A new thread has its
    // own count, so it sees S_OK again.
    EXPECT_EQ(platform::CoInitialize(), platform::S_OK);
    EXPECT_EQ(platform::CoInitialize(), platform::S_FALSE);
    std::thread([] {
        EXPECT_EQ(platform::CoInitialize(), platform::S_OK);
        platform::CoUninitialize();
    }).join();
    platform::CoUninitialize();
    platform::CoUninitialize();
    // Two CoUninitialize calls balance the two initialisations, so the count is back at zero here.
    EXPECT_EQ(platform::CoInitialize(), platform::S_OK);
    platform::CoUninitialize();
}

TEST(Com, CreatesRegisteredClassesOnly)
{
    int alive = 0;
    // The pointer starts as a non-null dummy value, which proves that a failed creation writes
    // nullptr.
    platform::IDispatch* object = reinterpret_cast<platform::IDispatch*>(1);
    EXPECT_EQ(platform::CoCreateInstance(kClass, kIface, &object), platform::CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(platform::CoInitialize(), platform::S_OK);
    EXPECT_EQ(platform::CoCreateInstance(kClass, kIface, &object), platform::REGDB_E_CLASSNOTREG);

    // The factory grants only kIface, so any other interface id gets E_NOINTERFACE.
    platform::RegisterClassObject(kClass, [&alive](const std::string& iid, platform::IDispatch** out) {
        if (iid != kIface)
            return platform::E_NOINTERFACE;
        *out = new CCounter(&alive);
        return platform::S_OK;
    });
    // Ids compare without regard to case.
    std::string lowerClass = kClass;
    for (char& c : lowerClass)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(platform::CoCreateInstance(lowerClass, kIface, &object), platform::S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(alive, 1);
    platform::Variant result;
    EXPECT_EQ(object->Invoke(7, {1, std::string("x")}, &result), platform::S_OK);
    EXPECT_EQ(std::get<std::string>(result), "args:2");
    EXPECT_EQ(object->Invoke(8, {}, &result), platform::DISP_E_MEMBERNOTFOUND);
    object->AddRef();
    object->Release();
    // The AddRef and Release pair leaves the count unchanged, and only the final Release destroys
    // the object.
    EXPECT_EQ(alive, 1);
    object->Release();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(platform::CoCreateInstance(kClass, "{00000000-0000-0000-0000-000000000000}", &object),
              platform::E_NOINTERFACE);
    platform::RevokeClassObject(kClass);
    EXPECT_EQ(platform::CoCreateInstance(kClass, kIface, &object), platform::REGDB_E_CLASSNOTREG);
    platform::CoUninitialize();
}

TEST(Com, LoadsALibraryAndCallsItsEntryPoint)
{
    testsupport::TempDir dir;
    // The library is copied as "Flash.OCX" but loaded as "flash.ocx", so loading must find it
    // without regard to case. The marker variable tells the fixture where its entry point writes a
    // file.
    std::filesystem::copy_file(Fixture("flash_register.so"), dir / "Flash.OCX");
    SetVariable("VH_FLASH_MARKER", dir / "marker");

    platform::CLibrary library;
    ASSERT_TRUE(library.Load(dir / "flash.ocx")) << platform::GetLastErrorText();
    auto entry = reinterpret_cast<platform::HRESULT (*)()>(library.Symbol("DllRegisterServer"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), platform::S_OK);
    EXPECT_TRUE(testsupport::PathExists(dir / "marker"));
    EXPECT_EQ(library.Symbol("NoSuchEntry"), nullptr);
    // A missing symbol returns null and sets the last error to ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PROC_NOT_FOUND);
    library.Free();
    EXPECT_FALSE(library.IsLoaded());
    SetVariable("VH_FLASH_MARKER", "");

    EXPECT_FALSE(library.Load(dir / "missing.ocx"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_MOD_NOT_FOUND);
    testsupport::WriteFile(dir / "garbage.ocx", "not a library");
    // A file that is not a library fails to load.
    EXPECT_FALSE(library.Load(dir / "garbage.ocx"));
}
