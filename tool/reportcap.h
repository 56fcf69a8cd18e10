// The tools' cap on repeated reports. A damaged file can draw the same
// warning at every event, millions of times: each text is let through at
// most `limit` times and the rest are counted, to be summed up once per text
// after the events.
#ifndef TOOL_REPORTCAP_H
#define TOOL_REPORTCAP_H

#include <climits>
#include <string>
#include <vector>

// The texts are a handful of fixed ones; past 64 different texts new ones
// pass uncounted.
class ReportCap {
public:
    static constexpr int limit = 100;

    // True when this report of text is to be printed.
    bool admit(const char* text)
    {
        Counted* c = nullptr;
        for (Counted& x : seen_)
            if (x.text == text) {
                c = &x;
                break;
            }
        if (!c && seen_.size() < 64) {
            seen_.push_back({text, 0});
            c = &seen_.back();
        }
        if (!c)
            return true;
        if (c->count < INT_MAX)
            c->count++;
        return c->count <= limit;
    }

    // Hands say the line "PREFIX%d more: %s\n" once for each text that went
    // over the limit, in the order the texts first appeared, and starts
    // afresh.
    template <class Say>
    void summarize(const char* prefix, Say say)
    {
        for (const Counted& c : seen_)
            if (c.count > limit) {
                std::string line = prefix + std::to_string(c.count - limit) + " more: " + c.text + "\n";
                say(line.c_str());
            }
        seen_.clear();
    }

private:
    struct Counted {
        std::string text;
        int count;
    };
    std::vector<Counted> seen_;
};

#endif
