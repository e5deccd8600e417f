// vhpatch prepare and vhpatch publish: the lists of built revisions.
#include "tools/vhpatch/Arguments.h"
#include "tools/vhpatch/Commands.h"
#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ServerFolder.h"
#include "tools/vhpatch/Signing.h"
#include "tools/vhpatch/ToolError.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace vhpatch {

namespace {

std::vector<std::uint32_t> RevisionArguments(const std::vector<std::string>& positionals)
{
    std::vector<std::uint32_t> revisions;
    for (std::size_t i = 1; i < positionals.size(); ++i)
        revisions.push_back(ParseRevision("revision", positionals[i]));
    std::sort(revisions.begin(), revisions.end());
    if (std::adjacent_find(revisions.begin(), revisions.end()) != revisions.end())
        Fail({}, "a revision is named twice");
    return revisions;
}

} // namespace

int PrepareCommand(const std::vector<std::string>& args)
{
    const CArguments arguments(args, SigningValueOptions(), {"add"});
    if (arguments.Help()) {
        std::printf(
            "usage: vhpatch prepare SERVERDIR [--add] [REVISION...] [--key FILE\n"
            "                       [--expires-in DAYS | --expires TIME]]\n"
            "\n"
            "Lists built revisions as coming ones in prepare_revision_v2.txt: updaters\n"
            "fetch their volumes ahead of time (one volume per run) but do not apply\n"
            "them until they are published (vhpatch publish). Each revision's volumes\n"
            "must lie complete in SERVERDIR (vhpatch build --prepare, or a build whose\n"
            "lines were taken out again), and each must be above every revision of\n"
            "revisions_v2.txt.\n"
            "\n"
            "Without --add the list is replaced by the revisions named; with no\n"
            "revision it is emptied.\n"
            "  --add               keep the revisions listed already and add these\n"
            "%s",
            SigningHelp());
        return 0;
    }
    const auto& positionals = arguments.Positionals();
    if (positionals.empty())
        Fail({}, "the server folder is missing (see vhpatch prepare --help)");
    const std::string server = positionals[0];
    const std::vector<std::uint32_t> revisions = RevisionArguments(positionals);
    const std::optional<SigningOptions> signing = SigningFrom(arguments);

    const CServerLock lock(server);
    const CRevisionList published = CRevisionList::Load(server + "/" + kRevisionListName);
    CRevisionList prepared = CRevisionList::Load(server + "/" + kPrepareListName);
    for (const std::string& warning : published.Warnings())
        Warn(warning);
    if (!arguments.Flag("add"))
        prepared = CRevisionList::Parse({}, kPrepareListName);
    for (std::uint32_t revision : revisions) {
        if (revision <= published.HighestRevision())
            Fail(server + "/" + kRevisionListName, "lists revision " + std::to_string(published.HighestRevision()) +
                                                       "; a coming revision must be above it, not " + std::to_string(revision));
        if (prepared.Lists(revision))
            Fail(server + "/" + kPrepareListName, "lists revision " + std::to_string(revision) + " already");
        prepared.Append(LinesOfBuiltRevision(server, revision));
    }
    CStaging staging(server);
    staging.ReplaceFile(kPrepareListName, prepared.Text());
    const auto listed = prepared.Revisions();
    std::printf("%s lists %zu revision(s)\n", kPrepareListName, listed.size());
    for (const std::string& line : prepared.Lines())
        if (!line.empty())
            std::printf("  %s\n", line.c_str());
    if (signing)
        std::printf("%s\n", SignedText(SignAfterChange(server, *signing)).c_str());
    return 0;
}

int PublishCommand(const std::vector<std::string>& args)
{
    const CArguments arguments(args, SigningValueOptions(), {});
    if (arguments.Help()) {
        std::printf(
            "usage: vhpatch publish SERVERDIR REVISION... [--key FILE [--expires-in DAYS |\n"
            "                       --expires TIME]]\n"
            "\n"
            "Makes built revisions current: appends their lines to revisions_v2.txt\n"
            "and takes them out of prepare_revision_v2.txt. Their volumes must lie\n"
            "complete in SERVERDIR and each must be above every revision listed.\n"
            "%s",
            SigningHelp());
        return 0;
    }
    const auto& positionals = arguments.Positionals();
    if (positionals.size() < 2)
        Fail({}, "the server folder and at least one revision are needed (see vhpatch publish --help)");
    const std::string server = positionals[0];
    const std::vector<std::uint32_t> revisions = RevisionArguments(positionals);
    const std::optional<SigningOptions> signing = SigningFrom(arguments);

    const CServerLock lock(server);
    const CRevisionList original = CRevisionList::Load(server + "/" + kRevisionListName);
    CRevisionList published = original;
    CRevisionList prepared = CRevisionList::Load(server + "/" + kPrepareListName);
    std::vector<std::string> lines;
    for (std::uint32_t revision : revisions) {
        if (revision <= published.HighestRevision())
            Fail(server + "/" + kRevisionListName, "lists revision " + std::to_string(published.HighestRevision()) +
                                                       "; revision " + std::to_string(revision) + " must be above it");
        const std::vector<std::string> revisionLines = LinesOfBuiltRevision(server, revision);
        published.Append(revisionLines);
        lines.insert(lines.end(), revisionLines.begin(), revisionLines.end());
    }
    CStaging staging(server);
    // The revision list first: a revision in both lists is harmless (the
    // prepared entry is simply out of date), one in neither would be lost.
    staging.ReplaceFile(kRevisionListName, original.AppendedText(lines));
    std::size_t removed = 0;
    for (std::uint32_t revision : revisions)
        removed += prepared.Remove(revision);
    std::error_code error;
    if (removed > 0 || !std::filesystem::exists(FsPath(server + "/" + kPrepareListName), error))
        staging.ReplaceFile(kPrepareListName, prepared.Text());
    for (const std::string& line : lines)
        std::printf("listed in %s: %s\n", kRevisionListName, line.c_str());
    if (signing)
        std::printf("%s\n", SignedText(SignAfterChange(server, *signing)).c_str());
    return 0;
}

} // namespace vhpatch
