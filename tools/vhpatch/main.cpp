// vhpatch: the operator's tool for the patch server of the updater.
#include "tools/vhpatch/Commands.h"
#include "tools/vhpatch/ToolError.h"

#include "platform/CodePage.h"
#include "platform/CommandLine.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

void PrintUsage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: vhpatch COMMAND [ARGS]   (vhpatch COMMAND --help for each)\n"
                 "\n"
                 "  build    write a revision's archive volumes from two trees of the game\n"
                 "           and list it in revisions_v2.txt\n"
                 "  prepare  list built revisions as coming ones in prepare_revision_v2.txt\n"
                 "  publish  move a prepared revision into revisions_v2.txt\n"
                 "  verify   check that every listed volume exists and every archive opens\n"
                 "           and passes its CRC, and a signed folder's manifest and signature\n"
                 "  keygen   make the key pair that signs the server folder\n"
                 "  sign     sign the server folder: manifest_v2.txt and manifest_v2.sig\n"
                 "  ipf      list, extract and pack game packages (.ipf)\n"
                 "\n"
                 "build, prepare and publish sign the folder afterwards when given --key.\n");
}

} // namespace

int main(int argc, char** argv)
{
    // The trees are walked with std::filesystem: names travel in its code
    // page, from the command line to the archives' entries.
    platform::SetCodePage(platform::FileSystemLibraryCodePage());
    const std::vector<std::string> words = platform::CommandLineWords(argc, argv);
    if (words.size() < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = words[1];
    const std::vector<std::string> args(words.begin() + 2, words.end());
    try {
        if (command == "build")
            return vhpatch::BuildCommand(args);
        if (command == "prepare")
            return vhpatch::PrepareCommand(args);
        if (command == "publish")
            return vhpatch::PublishCommand(args);
        if (command == "verify")
            return vhpatch::VerifyCommand(args);
        if (command == "ipf")
            return vhpatch::IpfCommand(args);
        if (command == "keygen")
            return vhpatch::KeygenCommand(args);
        if (command == "sign")
            return vhpatch::SignCommand(args);
        if (command == "--help" || command == "-h" || command == "help") {
            PrintUsage(stdout);
            return 0;
        }
        std::fprintf(stderr, "vhpatch: unknown command \"%s\"\n", command.c_str());
        PrintUsage(stderr);
        return 2;
    } catch (const vhpatch::CToolError& e) {
        std::fprintf(stderr, "vhpatch: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vhpatch: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vhpatch: %s\n", e.what());
    }
    return 1;
}
