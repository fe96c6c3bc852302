// sorkel-lv2meta BUNDLE_DIR
//
// Rewrites the description that JUCE's LV2 helper has just written into the bundle, so that a
// host reads the instrument as it is:
//   - every parameter is described from the processor itself: choices and switches label their
//     real values (0, 1, 2 ... and 0/1, the numbers the wrapper maps onto the choice), whole-number
//     parameters carry lv2:integer, and each default is the shortest number that gives back the
//     parameter's own default (420, not 419.999878);
//   - the maintainer's address is a mailto: URI;
//   - the factory programs are the plug-in's own presets: listed in the manifest, described in
//     presets.ttl inside the bundle with a label and a short comment (a host counts presets whose
//     description ships in the plug-in's bundle as factory presets, not as the user's).
// The rest of JUCE's files (ports, features, UI) is kept as written. Any text this tool expects
// and does not find fails the build rather than leaving a half-rewritten bundle.

#include "plugin/PluginProcessor.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// One short comment per factory program, in the order of the programs; the name guards the pairing.
struct ProgramNote
{
    const char* name;
    const char* comment;
};

const ProgramNote programNotes[] = {
    {"Iniziale - basso rotondo",
     "Tutti i controlli ai valori iniziali: due denti di sega e il sub sotto un filtro a 24 dB chiuso."},
    {"Classico 3 oscillatori",
     "Il terzo oscillatore a dente di sega sui 16': basso pieno, con un po' più di inviluppo e risonanza."},
    {"Sub profondo (film)",
     "Triangolo e sub in primo piano sotto un filtro scuro: un fondo profondo e morbido da colonna sonora."},
    {"Pluck funk",
     "Inviluppo del filtro corto e deciso, sensibile alla dinamica: note pizzicate per linee funk."},
    {"Morbido e presente",
     "Forme tra triangolo e sega, filtro più aperto e un po' di drive: morbido, ma si sente nel mix."},
    {"Quadra vuota", "Due onde quadre appena scordate: un suono cavo da basso elettronico."},
    {"Ottava synthwave",
     "Il secondo oscillatore un'ottava sopra: basso brillante in ottave, alla synthwave."},
    {"Acid morbido", "Un solo oscillatore, risonanza alta, glide e drive: una linea acid senza asprezza."},
    {"Detune largo", "Tre oscillatori scordati e più deriva: un basso largo e in movimento."},
    {"Glide legato", "Glide lungo tra le note legate: scivola da una nota all'altra quando si suona legato."},
    {"Rett. stretta nasale", "Impulsi stretti e filtro aperto: un timbro nasale che taglia il mix."},
    {"Basso pop compresso", "Compressore deciso e un filo di alti: basso pop compatto e in avanti."},
    {"Drone colonna sonora",
     "Attacco e rilascio lenti, terzo oscillatore a 32', LFO sul filtro e riverbero: un tappeto sonoro."},
    {"Wah lento", "Il filtro risonante si apre lentamente su ogni nota: un wah."},
    {"Eco nastro", "Eco a nastro a tempo con qualche ripetizione sul basso."},
    {"Sub 37 - 24 dB classico", "Risonanza di carattere Sub 37 con pendenza 24 dB: il basso classico."},
    {"Sub 37 - 12 dB rotondo", "Carattere Sub 37 a 12 dB: passano più armoniche, suono rotondo e aperto."},
    {"Sub 37 - MultiDrive",
     "Carattere Sub 37 con drive forte e livello ridotto per compensare: basso saturo."},
    {"Vibrato da tastiera", "Un leggero vibrato fisso dall'LFO, come su un sintetizzatore da tastiera."},
};

[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "sorkel-lv2meta: " << message << "\n";
    std::exit(1);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace " + path);
}

// Turtle's blank-line separated statements, as JUCE writes them.
std::vector<std::string> splitBlocks(const std::string& text)
{
    std::vector<std::string> blocks;
    std::size_t start = 0;
    while (start < text.size())
    {
        const auto end = text.find("\n\n", start);
        const auto stop = end == std::string::npos ? text.size() : end;
        if (stop > start) blocks.push_back(text.substr(start, stop - start));
        start = stop == text.size() ? stop : stop + 2;
        while (start < text.size() && text[start] == '\n') ++start;
    }
    return blocks;
}

std::string joinBlocks(const std::vector<std::string>& blocks)
{
    std::string text;
    for (const auto& b : blocks) text += b + "\n\n";
    return text;
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string literal(const juce::String& s)
{
    std::string out = "\"";
    for (char c : s.toStdString())
    {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n')
        {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Shortest decimal that reads back as this float.
std::string number(float v)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// The default as a person wrote it: the shortest decimal whose normalised value is exactly the
// parameter's normalised default (JUCE stores only that; its real-unit reading is a float step off).
std::string defaultText(const juce::RangedAudioParameter& p)
{
    const float normalised = p.getDefaultValue();
    const double real = p.convertFrom0to1(normalised);
    for (int digits = 1; digits <= 9; ++digits)
    {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, real);
        const float candidate = std::strtof(buffer, nullptr);
        if (p.convertTo0to1(candidate) == normalised) return number(candidate);
    }
    return number((float) real);
}

std::string parameterBlock(const juce::RangedAudioParameter& p, const std::string& iri,
                           const std::string& groupLine)
{
    const auto& range = p.getNormalisableRange();
    std::string b = "plug:" + iri +
                    "\n"
                    "\ta lv2:Parameter ;\n"
                    "\trdfs:label " +
                    literal(p.getName(1024)) + " ;\n";
    if (!groupLine.empty()) b += groupLine + "\n";
    b += "\trdfs:range atom:Float ;\n"
         "\tlv2:default " +
         defaultText(p) +
         " ;\n"
         "\tlv2:minimum " +
         number(range.start) +
         " ;\n"
         "\tlv2:maximum " +
         number(range.end);

    const bool isChoice = dynamic_cast<const juce::AudioParameterChoice*>(&p) != nullptr;
    const bool isSwitch = dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr;
    const bool isInt = dynamic_cast<const juce::AudioParameterInt*>(&p) != nullptr;

    if (isChoice)
        b += " ;\n\tlv2:portProperty lv2:integer , lv2:enumeration";
    else if (isSwitch)
        b += " ;\n\tlv2:portProperty lv2:integer , lv2:toggled";
    else if (isInt)
        b += " ;\n\tlv2:portProperty lv2:integer";

    if (isChoice || isSwitch)
    {
        // The wrapper takes a host's value in the parameter's own units, so a choice's points
        // are its item indices and a switch's are 0 and 1.
        b += " ;\n\tlv2:scalePoint ";
        const int count = (int) std::lround(range.end - range.start) + 1;
        for (int i = 0; i < count; ++i)
        {
            const float value = range.start + (float) i;
            b += std::string(i ? " , " : "") +
                 "[\n"
                 "\t\trdfs:label " +
                 literal(p.getText(p.convertTo0to1(value), 1024)) +
                 " ;\n"
                 "\t\trdf:value " +
                 number(value) +
                 "\n"
                 "\t]";
        }
    }
    return b + " .";
}

void rewriteDsp(const std::string& path, juce::AudioProcessor& processor)
{
    std::map<std::string, const juce::RangedAudioParameter*> byIri;
    for (auto* param : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(param);
        if (ranged == nullptr)
            fail("parameter " + juce::String(param->getParameterIndex()).toStdString() + " has no range");
        byIri[juce::URL::addEscapeChars(ranged->getParameterID(), true).toStdString()] = ranged;
    }

    auto blocks = splitBlocks(readFile(path));
    std::size_t rewritten = 0;
    bool mailFixed = false;
    for (auto& block : blocks)
    {
        if (startsWith(block, "plug:") && block.find("\n\ta lv2:Parameter ;") != std::string::npos)
        {
            const auto iri = block.substr(5, block.find('\n') - 5);
            const auto found = byIri.find(iri);
            if (found == byIri.end()) fail("dsp.ttl describes an unknown parameter " + iri);
            std::string groupLine;
            const auto group = block.find("\tpg:group ");
            if (group != std::string::npos)
                groupLine = block.substr(group, block.find(" ;", group) + 2 - group);
            block = parameterBlock(*found->second, iri, groupLine);
            ++rewritten;
        }
        else if (startsWith(block, "<" JucePlugin_LV2URI ">"))
        {
            const std::string key = "foaf:mbox <";
            const auto at = block.find(key);
            if (at == std::string::npos) fail("dsp.ttl names no maintainer address");
            if (block.compare(at + key.size(), 7, "mailto:") != 0) block.insert(at + key.size(), "mailto:");
            mailFixed = true;
        }
    }
    if (rewritten != byIri.size())
        fail("dsp.ttl describes " + std::to_string(rewritten) + " parameters, the processor has " +
             std::to_string(byIri.size()));
    if (!mailFixed) fail("dsp.ttl has no description of the plug-in itself");
    writeFile(path, joinBlocks(blocks));
}

std::string presetUri(int index)
{
    return std::string(JucePlugin_LV2URI) + ":preset" + std::to_string(index + 1);
}

void rewritePresets(const std::string& bundle, juce::AudioProcessor& processor)
{
    const int count = processor.getNumPrograms();
    if (count != (int) std::size(programNotes)) fail("the comments do not cover every factory program");

    const std::string plugin = "<" JucePlugin_LV2URI ">";
    std::string list;
    std::string presets = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                          "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";
    for (int i = 0; i < count; ++i)
    {
        const auto name = processor.getProgramName(i);
        if (name != juce::String::fromUTF8(programNotes[i].name))
            fail("program " + std::to_string(i + 1) + " is \"" + name.toStdString() +
                 "\", its comment is for \"" + programNotes[i].name + "\"");
        // What the manifest and the presets file both say of the preset.
        const std::string head = "<" + presetUri(i) + ">\n\ta pset:Preset ;\n\tlv2:appliesTo " + plugin +
                                 " ;\n\trdfs:label " + literal(name) + " ;\n";
        list += head + "\trdfs:seeAlso <presets.ttl> .\n\n";
        // The state is the program number, which the wrapper hands to setCurrentProgram.
        presets += head + "\trdfs:comment " + literal(juce::String::fromUTF8(programNotes[i].comment)) +
                   " ;\n"
                   "\tstate:state [\n"
                   "\t\t<" JucePlugin_LV2URI ":Program> \"" +
                   std::to_string(i) +
                   "\"^^xsd:int\n"
                   "\t] .\n\n";
    }

    const std::string manifestPath = bundle + "/manifest.ttl";
    auto blocks = splitBlocks(readFile(manifestPath));
    std::vector<std::string> kept;
    int dropped = 0;
    for (auto& block : blocks)
    {
        if (startsWith(block, "<" JucePlugin_LV2URI ":preset"))
            ++dropped;
        else
            kept.push_back(block);
    }
    if (dropped != count && dropped != 0)
        fail("manifest.ttl lists " + std::to_string(dropped) + " presets, the processor has " +
             std::to_string(count));
    writeFile(manifestPath, joinBlocks(kept) + list);
    writeFile(bundle + "/presets.ttl", presets);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: sorkel-lv2meta BUNDLE_DIR\n";
        return 2;
    }
    const std::string bundle = argv[1];
    juce::ScopedJuceInitialiser_GUI juce;
    SorkelProcessor processor;
    rewriteDsp(bundle + "/dsp.ttl", processor);
    rewritePresets(bundle, processor);
    return 0;
}
