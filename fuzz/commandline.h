// The tool's command line as a fuzz target (needs pitchnudgecore): argument
// vectors from the input, parsed in-process, and the settings checked.
#ifndef SMFKIT_FUZZ_COMMANDLINE_H
#define SMFKIT_FUZZ_COMMANDLINE_H

#include "pitchnudge.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fuzztarget {

// The arguments of an input: its bytes split at zero bytes. A '/' becomes
// '_', and "." and ".." become "_", so that every name the parser looks up
// (it stats the two file names) lies in the working directory.
inline std::vector<std::string> arguments(const uint8_t* data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += data[i] == '/' ? '_' : static_cast<char>(data[i]);
    }
    for (std::string& a : args)
        if (a == "." || a == "..")
            a = "_";
    return args;
}

// What a parse leaves for the conversion, comparable.
struct Parsed {
    int quiet;
    int note, velocity, volume;
    std::string channels;  // '0' or '1' per channel
    std::string in, out;

    bool operator==(const Parsed& o) const
    {
        return quiet == o.quiet && note == o.note && velocity == o.velocity && volume == o.volume &&
               channels == o.channels && in == o.in && out == o.out;
    }
};

inline Parsed parsed(const Settings& s)
{
    Parsed p{s.quiet, s.noteinc, s.velocityinc, s.volumeinc, "", s.inname, s.outname};
    for (int c : s.usechannel)
        p.channels += c == 0 ? '0' : c == 1 ? '1' : '?';
    return p;
}

// Parses the program name and args into s.
inline int parse(std::vector<std::string>& args, Settings& s)
{
    std::vector<char*> argv;
    std::string name = "Pitchnudge";
    argv.push_back(&name[0]);
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return parsecommandline(static_cast<int>(argv.size() - 1), argv.data(), s);
}

// The settings as a command line of their own: "--" before the file names,
// so that one beginning with a digit or a dash is not taken for a channel
// list or an option.
inline std::vector<std::string> written(const Parsed& s)
{
    std::vector<std::string> args;
    if (s.quiet)
        args.push_back("-q");
    std::string list;
    for (int c = 0; c < 16; c++)
        if (s.channels[static_cast<size_t>(c)] == '1')
            list += (list.empty() ? "" : ",") + std::to_string(c + 1);
    args.insert(args.end(), {"-channel", list});
    const std::pair<const char*, int> incs[] = {{"-note", s.note}, {"-velocity", s.velocity}, {"-volume", s.volume}};
    for (const auto& inc : incs)
        if (inc.second != 0)
            args.insert(args.end(), {inc.first, std::to_string(inc.second)});
    args.insert(args.end(), {"--", s.in, s.out});
    return args;
}

inline const char* commandline(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return nullptr;
    std::vector<std::string> args = arguments(data, size);
    if (args.size() > 64)
        return nullptr;
    std::vector<std::string> again = args;

    // The settings are filled from their defaults, whatever they held.
    Settings settings;
    int status = parse(args, settings);
    Parsed first = parsed(settings);
    if (status != proceed && status != 0 && status != 1)
        return "status neither proceed, 0 nor 1";
    bool help = false;
    for (const std::string& a : args)
        help |= a == "--help" || a == "--version";
    if (status == 0 && !help)
        return "status 0 without --help or --version";

    if (status == proceed) {
        if (args.size() < 2 || first.in != args[args.size() - 2] || first.out != args.back())
            return "the file names are not the last two arguments";
        for (int inc : {first.note, first.velocity, first.volume})
            if (inc < -127 || inc > 127)
                return "increment outside -127..127";
        if (first.note == 0 && first.velocity == 0 && first.volume == 0)
            return "no increment, and still going on";
        if (first.channels.find('1') == std::string::npos || first.channels.find('?') != std::string::npos)
            return "no channel selected, or a selection that is not 0 or 1";
        if (first.in == first.out && first.in != "-")
            return "one name for input and output";
    }

    // A second parse of the same line into the same settings gives the
    // same: nothing is carried over from the one before.
    if (parse(again, settings) != status || !(parsed(settings) == first))
        return "a second parse of the same arguments differs";

    // The settings, written out as a command line, read back the same.
    if (status == proceed) {
        std::vector<std::string> out = written(first);
        if (parse(out, settings) != proceed || !(parsed(settings) == first))
            return "the settings written out as a command line read differently";
    }
    return nullptr;
}

}  // namespace fuzztarget

#endif
