#include "xml/XmlEntity.h"

#include <cstring>

#include "platform/CodePage.h"

namespace {

constexpr XmlEntity kDefaultEntities[] = {
    {'&', "&amp;", 5},
    {'"', "&quot;", 6},
    {'\'', "&apos;", 6},
    {'<', "&lt;", 4},
    {'>', "&gt;", 4},
};

// The usable part of an entry's reference: the stated length, but never
// beyond the field or its terminator, so a damaged table cannot make a
// lookup read past the entry.
std::string_view ReferenceOf(const XmlEntity& entity)
{
    const std::size_t stored = strnlen(entity.reference, sizeof entity.reference);
    const std::size_t length = entity.length < 0 ? 0 : static_cast<std::size_t>(entity.length);
    return std::string_view(entity.reference, length < stored ? length : stored);
}

const XmlEntity* EntityOf(const XmlEntityTable& table, char c)
{
    for (const XmlEntity& entity : table) {
        if (entity.character == c)
            return &entity;
    }
    return nullptr;
}

} // namespace

const XmlEntityTable DefaultEntities(std::begin(kDefaultEntities), std::end(kDefaultEntities));

std::string DecodeEntities(const XmlEntityTable& table, std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = platform::CharLengthMb(text, i);
        bool replaced = false;
        if (length == 1) {
            for (const XmlEntity& entity : table) {
                const std::string_view reference = ReferenceOf(entity);
                // An empty reference would match everywhere without moving on.
                if (!reference.empty() && text.substr(i, reference.size()) == reference) {
                    result += entity.character;
                    i += reference.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            result.append(text.substr(i, length));
            i += length;
        }
    }
    return result;
}

std::string EncodeEntities(const XmlEntityTable& table, std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = platform::CharLengthMb(text, i);
        const XmlEntity* entity = length == 1 ? EntityOf(table, text[i]) : nullptr;
        if (entity != nullptr)
            result.append(ReferenceOf(*entity));
        else
            result.append(text.substr(i, length));
        i += length;
    }
    return result;
}
