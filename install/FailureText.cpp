/*
 * Copies the exception's text and cuts it to 512 bytes.
 */
#include "install/FailureText.h"

#include "platform/BigFile.h"

std::string FailureText(const platform::CFileException& error)
{
    std::string text = error.what();
    if (text.size() > 512)
        text.resize(512);
    return text;
}
