// Prints the instrument state that the standalone keeps in its settings file (the "filterState"
// value, a JUCE base-64 memory block holding the state's binary XML) as XML text.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: settings_state FILE.settings\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "name=\"filterState\" val=\"";
    const auto at = text.find(key);
    if (at == std::string::npos)
    {
        std::fprintf(stderr, "settings_state: no saved state\n");
        return 1;
    }
    const auto start = at + key.size(), end = text.find('"', start);
    const std::string value = text.substr(start, end - start);

    // "SIZE.CHARS": six bits per character, least significant bits first.
    const char* table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = value.find('.');
    const size_t size = std::stoul(value.substr(0, dot));
    std::vector<unsigned char> data(size, 0);
    size_t bit = 0;
    for (size_t i = dot + 1; i < value.size(); ++i, bit += 6)
    {
        const char* p = std::strchr(table, value[i]);
        if (p == nullptr) return 1;
        const unsigned v = (unsigned) (p - table);
        for (unsigned b = 0; b < 6; ++b)
            if ((v >> b) & 1u && (bit + b) / 8 < size)
                data[(bit + b) / 8] |= (unsigned char) (1u << ((bit + b) % 8));
    }
    // The state: 4 bytes of magic, 4 bytes of length, then the XML text.
    if (size < 9) return 1;
    std::fwrite(data.data() + 8, 1, size - 9, stdout);
    std::printf("\n");
    return 0;
}
