// The take methods on arbitrary names, folders, paths and contents. Around the takes folder sit
// a folder of other files and links that lead into it; after every input nothing outside the
// takes folder (its Trash and the log aside) may have been created, changed or removed.
#include "bridge/Base64Text.h"
#include "bridge/TakeMethods.h"
#include "services/AppFolders.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace
{
// Kept outside Sandbox because the atexit handler is a captureless lambda and can only reach a
// static.
fs::path& sandboxRoot()
{
    static fs::path path;
    return path;
}

// A temporary root that holds the data folder, and through it the takes folder, beside an
// "outside" tree. Links lead from the takes folder into that tree. The snapshot of everything not
// exempt is the baseline that every input is compared against.
struct Sandbox
{
    juce::ScopedJuceInitialiser_GUI juce;
    fs::path root;
    fs::path takes;
    std::map<std::string, std::string> outsideBefore;

    Sandbox()
    {
        auto templatePath = (fs::temp_directory_path() / "quarvel-fuzz-takes.XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the template is a modifiable string.
        root = fs::path (::mkdtemp (templatePath.data()));
        sandboxRoot() = root;
        std::atexit ([] { std::error_code ignored; fs::remove_all (sandboxRoot(), ignored); });
        ::setenv ("XDG_DATA_HOME", (root / "data").c_str(), 1);
        // Taken only after XDG_DATA_HOME points into the sandbox.
        takes = fs::path (quarvel::takesFolder().getFullPathName().toStdString());

        fs::create_directories (root / "outside" / "deeper");
        juce::File ((root / "outside" / "victim.mid").string()).replaceWithText ("outside");
        juce::File ((root / "outside" / "deeper" / "notes.md").string()).replaceWithText ("outside");
        restoreLinks();
        // The baseline is taken after the links exist; the links lie inside the takes folder and
        // so are exempt.
        outsideBefore = snapshotOutside();
    }

    /** Links inside the takes folder that lead out of it, made again if an input removed them. */
    void restoreLinks()
    {
        // The error_code overloads keep links or folders that are already there from throwing.
        std::error_code error;
        fs::create_directories (takes / "t", error);
        fs::create_directory_symlink (root / "outside", takes / "escape", error);
        fs::create_symlink (root / "outside" / "victim.mid", takes / "t" / "victim.mid", error);
        fs::create_directory_symlink ("../../../../outside", takes / "t" / "up", error);
    }

    // Compares string prefixes: anything under the takes folder or under data/Trash is exempt, as
    // is any file whose name starts with "quarvel.log".
    bool isExempt (const fs::path& path) const
    {
        const auto text = path.string();
        const auto takesText = takes.string();
        const auto trash = (root / "data" / "Trash").string();
        return text.rfind (takesText, 0) == 0 || text.rfind (trash, 0) == 0
               || path.filename().string().rfind ("quarvel.log", 0) == 0;
    }

    // Maps each path to "type:contents". symlink_status records a link as a link without following
    // it, and contents are read only for regular files that are not links.
    std::map<std::string, std::string> snapshotOutside() const
    {
        std::map<std::string, std::string> entries;

        for (auto it = fs::recursive_directory_iterator (root); it != fs::recursive_directory_iterator(); ++it)
        {
            if (isExempt (it->path()))
            {
                // Exempt real directories are not descended into, so a rotated log or a full Trash
                // never takes part in the comparison.
                if (it->is_directory() && ! it->is_symlink())
                    it.disable_recursion_pending();
                continue;
            }

            std::string contents;
            if (it->is_regular_file() && ! it->is_symlink())
                contents = juce::File (it->path().string()).loadFileAsString().toStdString();

            entries[it->path().string()] = std::to_string ((int) it->symlink_status().type()) + ":" + contents;
        }

        return entries;
    }
};

Sandbox& sandbox()
{
    static auto* s = new Sandbox();
    return *s;
}

/** Text as the page can send it: valid Unicode (each byte taken as a code point), without NUL. */
juce::String textOf (const std::string& bytes)
{
    // Each byte becomes the code point of the same value (Latin-1), so any input gives a valid
    // string. NUL bytes are dropped.
    juce::String text;
    for (auto byte : bytes)
        if (byte != 0)
            text += juce::String::charToString ((juce::juce_wchar) (unsigned char) byte);
    return text;
}

juce::var payload (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto o = std::make_unique<juce::DynamicObject>();
    for (auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o.release());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& s = sandbox();
    static int runs = 0;

    // Every 256th input empties the Trash, so deleted take folders do not pile up over a long run.
    if (++runs % 256 == 0)
    {
        std::error_code error;
        fs::remove_all (s.root / "data" / "Trash", error);
    }

    // Made again before every input, because an earlier delete may have removed the links.
    s.restoreLinks();

    FuzzedDataProvider input (data, size);
    // The first byte picks one of four methods; the remaining bytes are split into a name, a
    // folder and the contents.
    const auto method = input.ConsumeIntegral<uint8_t>() % 4;
    const auto name = textOf (input.ConsumeRandomLengthString (300));
    const auto folder = textOf (input.ConsumeRandomLengthString (300));
    const auto contents = input.ConsumeRemainingBytesAsString();
    // saveClipMidi receives the contents as base64, while saveTakeAsset receives them as text.
    const auto base64 = quarvel::Base64Text::encode (contents.data(), contents.size());

    juce::String lastSaved, dragTarget, dragLabel;
    const auto ignore = [] (const juce::String&) {};

    switch (method)
    {
        case 0:
            quarvel::TakeMethods::saveClipMidi (payload ({ { "name", name }, { "folder", folder }, { "base64", base64 } }), lastSaved, ignore);
            break;
        case 1:
            quarvel::TakeMethods::saveTakeAsset (payload ({ { "name", name }, { "folder", folder }, { "text", textOf (contents) } }), ignore);
            break;
        case 2:
            quarvel::TakeMethods::deleteTakeFolder (payload ({ { "folder", folder } }), ignore);
            break;
        default:
        {
            // Built from the raw folder and name, so "..", extra slashes and the link names can
            // all appear in the path.
            const auto path = juce::String (s.takes.string()) + "/" + folder + "/" + name;
            quarvel::TakeMethods::setDragTarget (payload ({ { "path", path } }), dragTarget, dragLabel, {}, ignore);
            // Whatever drag target is accepted must lie inside the takes folder.
            if (dragTarget.isNotEmpty() && ! quarvel::liesInside (juce::File (dragTarget), juce::File (juce::String (s.takes.string()))))
                __builtin_trap();
            break;
        }
    }

    // The whole outside tree must match the baseline: no entry added, removed, retyped or
    // rewritten.
    if (s.snapshotOutside() != s.outsideBefore)
        __builtin_trap();

    return 0;
}
