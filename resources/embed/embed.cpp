// Turns one image file into a C++ source holding its bytes unchanged, as
//   extern const unsigned char NAME[];  extern const unsigned int NAME_len;
// NAME comes from the file name: every character that is not a letter or a
// digit becomes '_', and a name that starts with a digit gets "__" in front.
//
//   velmar_embed INPUT OUTPUT.cpp
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string array_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name;
    for (const unsigned char c : file) {
        name += c < 0x80 && std::isalnum(c) != 0 ? static_cast<char>(c) : '_';
    }
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
        name.insert(0, "__");
    }
    return name;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velmar_embed INPUT OUTPUT.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "velmar_embed: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) {
        std::cerr << "velmar_embed: " << argv[1] << " is empty or too large\n";
        return 1;
    }
    const std::string name = array_name(argv[1]);
    const std::string in_path = argv[1];
    const std::string file = in_path.substr(in_path.find_last_of('/') + 1);

    // Written to a temporary first so an interrupted run leaves no half file.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << "// Generated from " << file << " by velmar_embed; do not edit.\n"
            << "extern const unsigned char " << name << "[];\n"
            << "extern const unsigned int " << name << "_len;\n"
            << "alignas(16) const unsigned char " << name << "[] = {";
        char buf[16];
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char* sep = i == 0 ? "\n  " : i % 16 == 0 ? ",\n  " : ", ";
            std::snprintf(buf, sizeof buf, "%s0x%02x", sep, static_cast<unsigned>(bytes[i]));
            out << buf;
        }
        out << "\n};\n"
            << "const unsigned int " << name << "_len = " << bytes.size() << "u;\n";
        if (!out.flush()) {
            std::cerr << "velmar_embed: cannot write " << tmp << '\n';
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::cerr << "velmar_embed: cannot create " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
