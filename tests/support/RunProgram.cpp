/*
 * Takes the strings, then a pointer to each one's characters, and ends the array with a null.
 */
#include "tests/support/RunProgram.h"

namespace testsupport {

CStringArray::CStringArray(std::vector<std::string> items) : m_items(std::move(items))
{
    for (auto& item : m_items)
        m_pointers.push_back(item.data());
    m_pointers.push_back(nullptr);
}

} // namespace testsupport
