// The user's preset folder: names, atomic writes, bounded reads and change detection.

#include "plugin/UserPresets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace
{

constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", JUCE's XML-in-binary wrapper

// Characters that Linux refuses in a file name, or that other systems do (a preset folder may
// be synchronised to one), become '-'.
bool isForbiddenInName(juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == '/' || c == '\\' || c == ':' ||
           c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

// A leading dot hides a file (and names the temporary files here); a leading '~' reads as a home
// folder to juce::File.
bool isBadFirstChar(juce::juce_wchar c)
{
    return c == '.' || c == '~';
}

bool isSafeStoredName(const juce::String& name)
{
    if (name.isEmpty() || isBadFirstChar(name[0])) return false;
    if ((int) name.getNumBytesAsUTF8() > UserPresets::maxNameBytes) return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

// The name as the list orders it: accented Latin letters sort with their base letter, so
// "è dolce" comes among the e's and not after z.
juce::String sortKey(const juce::String& name)
{
    static const char* const base = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    juce::String key;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        key << (c >= 0xC0 && c <= 0xFF ? (juce::juce_wchar) base[c - 0xC0] : c);
    }
    return key;
}

juce::String errnoText(int error)
{
    return juce::String(std::strerror(error));
}

UserPresets::Result result(UserPresets::Status status, const juce::String& name,
                           const juce::String& message = {})
{
    return {status, name, message};
}

// The root element's name, past an XML declaration, processing instructions and comments;
// empty when the text does not start with an element.
juce::String rootTagOf(const juce::String& text)
{
    auto p = text.getCharPointer();
    for (;;)
    {
        p.incrementToEndOfWhitespace();
        if (p.compareUpTo(juce::CharPointer_ASCII("<?"), 2) == 0)
        {
            const int end = p.indexOf(juce::CharPointer_ASCII("?>"));
            if (end < 0) return {};
            p += end + 2;
            continue;
        }
        if (p.compareUpTo(juce::CharPointer_ASCII("<!--"), 4) == 0)
        {
            const int end = p.indexOf(juce::CharPointer_ASCII("-->"));
            if (end < 0) return {};
            p += end + 3;
            continue;
        }
        break;
    }
    if (*p != '<') return {};
    ++p;
    const auto start = p;
    while (!p.isEmpty() && !p.isWhitespace() && *p != '/' && *p != '>') ++p;
    return juce::String(start, p);
}

UserPresets::ReadResult readProblem(UserPresets::ReadProblem problem, const juce::File& file,
                                    const juce::String& en, const juce::String& it)
{
    UserPresets::ReadResult r;
    r.problem = problem;
    r.message = file.getFileName() + ": " + en;
    r.messageIt = file.getFileName() + ": " + it;
    return r;
}

// Moves from to to. Without replace, an existing to is left alone and reported: a hard link
// claims the new name atomically (two instances saving the same name at once cannot both win),
// then the old name goes. Where links are not available the check and the rename are separate.
UserPresets::Status moveFile(const juce::File& from, const juce::File& to, bool replace,
                             juce::String& message)
{
    const auto fromPath = from.getFullPathName(), toPath = to.getFullPathName();
    const char* const src = fromPath.toRawUTF8();
    const char* const dst = toPath.toRawUTF8();
    if (!replace)
    {
        if (::link(src, dst) == 0)
        {
            ::unlink(src);
            return UserPresets::Status::done;
        }
        if (errno == EEXIST) return UserPresets::Status::exists;
        if (to.exists()) return UserPresets::Status::exists;
    }
    // rename() replaces the target in one step: a reader sees the old file or the new one.
    if (std::rename(src, dst) == 0) return UserPresets::Status::done;
    message = "cannot write " + to.getFullPathName() + ": " + errnoText(errno);
    return UserPresets::Status::failed;
}

} // namespace

UserPresets::UserPresets() : UserPresets(defaultFolder()) {}

UserPresets::UserPresets(const juce::File& folder) : dir(folder)
{
    lastSeen = names();
}

juce::File UserPresets::defaultFolder()
{
    // Relative paths in XDG variables are to be ignored, as the base-directory rules say.
    const auto xdg = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    const auto base =
        xdg.isNotEmpty() && xdg.startsWithChar('/')
            ? juce::File(xdg)
            : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return base.getChildFile("Sorkel").getChildFile("Presets");
}

juce::StringArray UserPresets::names() const
{
    juce::StringArray found;
    if (!dir.isDirectory()) return found;
    for (const auto& entry : juce::RangedDirectoryIterator(dir, false, "*", juce::File::findFiles))
    {
        const auto fileName = entry.getFile().getFileName();
        if (!fileName.endsWith(fileSuffix)) continue;
        const auto name = fileName.dropLastCharacters((int) std::strlen(fileSuffix));
        if (isSafeStoredName(name)) found.add(name);
    }
    std::sort(found.begin(), found.end(),
              [](const juce::String& a, const juce::String& b)
              {
                  const int order = sortKey(a).compareNatural(sortKey(b), false);
                  return order != 0 ? order < 0 : a.compare(b) < 0;
              });
    return found;
}

juce::String UserPresets::cleanName(const juce::String& typed)
{
    juce::String out;
    const auto trimmed = typed.trim();
    for (auto p = trimmed.getCharPointer(); !p.isEmpty(); ++p)
        out << (isForbiddenInName(*p) ? (juce::juce_wchar) '-' : *p);
    while (out.isNotEmpty() && (isBadFirstChar(out[0]) || juce::CharacterFunctions::isWhitespace(out[0])))
        out = out.substring(1);
    while (out.isNotEmpty() &&
           (out.getLastCharacter() == '.' || juce::CharacterFunctions::isWhitespace(out.getLastCharacter())))
        out = out.dropLastCharacters(1);
    return out;
}

juce::File UserPresets::fileFor(const juce::String& name) const
{
    if (!isSafeStoredName(name)) return {};
    // Built as a path, not with getChildFile(), which would read some names as paths of their own.
    return juce::File(dir.getFullPathName() + juce::File::getSeparatorString() + name + fileSuffix);
}

UserPresets::Result UserPresets::save(const juce::String& name, const juce::String& presetText,
                                      bool overwrite)
{
    const auto clean = cleanName(name);
    const auto target = fileFor(clean);
    if (target == juce::File())
        return result(Status::badName, clean, "'" + name + "' cannot be a preset name");
    if (!overwrite && target.exists()) return result(Status::exists, clean);

    if (!dir.createDirectory())
        return result(Status::failed, clean, "cannot create the preset folder " + dir.getFullPathName());

    // The whole text goes into a hidden temporary file beside the preset, flushed to the disk,
    // and only then takes the preset's name: no one ever reads half a preset.
    const auto temp = dir.getChildFile("." + juce::String::toHexString(juce::Random().nextInt64()) + ".tmp");
    {
        juce::FileOutputStream out(temp);
        if (!out.openedOk())
            return result(Status::failed, clean,
                          "cannot write " + temp.getFullPathName() + ": " +
                              out.getStatus().getErrorMessage());
        const bool written = out.write(presetText.toRawUTF8(), presetText.getNumBytesAsUTF8());
        out.flush();
        if (!written || !out.getStatus().wasOk())
        {
            temp.deleteFile();
            return result(Status::failed, clean, "cannot write " + temp.getFullPathName());
        }
    }

    juce::String message;
    const auto status = moveFile(temp, target, overwrite, message);
    if (status != Status::done) temp.deleteFile();
    refresh();
    return result(status, clean, message);
}

UserPresets::Result UserPresets::rename(const juce::String& from, const juce::String& to, bool overwrite)
{
    const auto source = fileFor(from);
    if (source == juce::File() || !source.existsAsFile())
        return result(Status::notFound, from, "no preset named '" + from + "'");
    const auto clean = cleanName(to);
    const auto target = fileFor(clean);
    if (target == juce::File()) return result(Status::badName, clean, "'" + to + "' cannot be a preset name");
    if (target == source) return result(Status::done, clean);

    juce::String message;
    const auto status = moveFile(source, target, overwrite, message);
    refresh();
    return result(status, clean, message);
}

UserPresets::Result UserPresets::remove(const juce::String& name)
{
    const auto file = fileFor(name);
    if (file == juce::File() || !file.existsAsFile())
        return result(Status::notFound, name, "no preset named '" + name + "'");
    if (!file.deleteFile()) return result(Status::failed, name, "cannot delete " + file.getFullPathName());
    refresh();
    return result(Status::done, name);
}

UserPresets::ReadResult UserPresets::read(const juce::String& name) const
{
    const auto file = fileFor(name);
    if (file == juce::File())
    {
        ReadResult r;
        r.problem = ReadProblem::missing;
        r.message = "no preset named '" + name + "'";
        r.messageIt = "nessun preset di nome '" + name + "'";
        return r;
    }
    return readFile(file);
}

UserPresets::ReadResult UserPresets::readFile(const juce::File& file)
{
    if (file.isDirectory() || (file.exists() && !file.existsAsFile()))
        return readProblem(ReadProblem::unreadable, file, "not a file", "non è un file");
    if (!file.existsAsFile())
        return readProblem(ReadProblem::missing, file, "no such file", "il file non esiste");

    const auto tooLarge = [&] {
        return readProblem(ReadProblem::tooLarge, file, "the file is larger than 4 MB",
                           "il file supera 4 MB");
    };
    if (file.getSize() > maxFileBytes) return tooLarge();

    juce::FileInputStream in(file);
    if (!in.openedOk())
        return readProblem(ReadProblem::unreadable, file,
                           "cannot be read: " + in.getStatus().getErrorMessage(),
                           "impossibile leggere il file");
    // Never more than the limit, even when the file grew since its size was asked.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes, (ssize_t) maxFileBytes + 1);
    if ((juce::int64) bytes.getSize() > maxFileBytes) return tooLarge();
    if (in.getStatus().failed())
        return readProblem(ReadProblem::unreadable, file,
                           "cannot be read: " + in.getStatus().getErrorMessage(),
                           "impossibile leggere il file");

    const auto* data = static_cast<const char*>(bytes.getData());
    const auto size = (int) bytes.getSize();
    if (size == 0) return readProblem(ReadProblem::notText, file, "the file is empty", "il file è vuoto");
    if (std::memchr(data, 0, (size_t) size) != nullptr || !juce::CharPointer_UTF8::isValidString(data, size))
        return readProblem(ReadProblem::notText, file, "not a UTF-8 text file",
                           "non è un file di testo UTF-8");

    auto text = juce::String::fromUTF8(data, size);
    if (!rootTagOf(text).equalsIgnoreCase(rootTag))
        return readProblem(ReadProblem::notPreset, file, "not a Sorkel preset", "non è un preset di Sorkel");

    ReadResult r;
    r.text = std::move(text);
    return r;
}

bool UserPresets::refresh()
{
    auto now = names();
    if (now == lastSeen) return false;
    lastSeen = std::move(now);
    ++changes;
    return true;
}

juce::String UserPresets::makePresetText(const juce::XmlElement& state, bool includeMidiMap)
{
    juce::XmlElement preset(rootTag);
    preset.setAttribute(versionAttribute, formatVersion);
    for (int i = 0; i < state.getNumAttributes(); ++i)
    {
        const auto& name = state.getAttributeName(i);
        if (name == "program" || name == versionAttribute || (name == "midimap" && !includeMidiMap)) continue;
        preset.setAttribute(name, state.getAttributeValue(i));
    }
    for (const auto* child : state.getChildIterator()) preset.addChildElement(new juce::XmlElement(*child));

    auto format = juce::XmlElement::TextFormat();
    format.newLineChars = "\n";
    return preset.toString(format);
}

juce::MemoryBlock UserPresets::wrapAsState(const juce::String& presetText)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out(block, false);
        out.writeInt((int) stateMagic);
        out.writeInt((int) presetText.getNumBytesAsUTF8());
        out.write(presetText.toRawUTF8(), presetText.getNumBytesAsUTF8());
        out.writeByte(0);
    }
    return block;
}
