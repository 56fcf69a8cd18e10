// The tool's conversion as Python calls it.
#include "transpose.h"

#include "pitchnudge.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace smfkit_python {

namespace {

struct Outcome {
    int status = 0;
    RunReport report;
};

Settings settingsof(const py::tuple& job)
{
    Settings s;
    s.inname = py::cast<std::string>(job[0]);
    s.outname = py::cast<std::string>(job[1]);
    s.quiet = 1;
    s.noteinc = py::cast<int16_t>(job[2]);
    s.velocityinc = py::cast<int16_t>(job[3]);
    s.volumeinc = py::cast<int16_t>(job[4]);
    auto channels = py::cast<unsigned>(job[5]);
    for (int c = 0; c < 16; c++)
        s.usechannel[c] = (channels >> c) & 1;
    s.keeppartial = py::cast<bool>(job[6]);
    return s;
}

// The same name, or two names of one regular file: the program refuses to
// convert a file into itself. A new output (no file yet) is told with one
// call.
bool samefile(const Settings& s)
{
    if (s.inname == s.outname)
        return true;
    struct stat in, out;
    return stat(s.outname.c_str(), &out) == 0 && stat(s.inname.c_str(), &in) == 0 && S_ISREG(in.st_mode) &&
           S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

void convert(const Settings& s, Outcome& o, bool same)
{
    if (same) {
        o.status = -1;
        return;
    }
    o.report.print = false;
    o.status = convertfile(s, &o.report);
}

py::tuple outcome(const Outcome& o)
{
    py::list messages;
    for (const RunReport::Message& m : o.report.messages)
        messages.append(py::make_tuple(m.kind == RunReport::error ? "error" : "warning", py::str(m.text),
                                       m.stream == stdout ? "stdout" : "stderr", m.position));
    return py::make_tuple(o.status, messages);
}

}  // namespace

py::tuple transpose(const py::tuple& job)
{
    Settings s = settingsof(job);
    Outcome o;
    {
        py::gil_scoped_release nogil;
        convert(s, o, samefile(s));
    }
    return outcome(o);
}

py::list transposemany(const py::list& jobs, int workers, const py::object& progress)
{
    std::vector<Settings> settings;
    settings.reserve(jobs.size());
    for (const py::handle& job : jobs)
        settings.push_back(settingsof(py::reinterpret_borrow<py::tuple>(job)));
    const size_t n = settings.size();
    std::vector<Outcome> outcomes(n);

    std::atomic<bool> stop{false};
    // The caller's thread looks at the count every 50 ms; only the last job
    // wakes it, so that the workers share no lock while they convert.
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> finished{0};
    // First every job's same-file check, then the conversions. The checks
    // look up the output names, mostly of files still to be made, in their
    // folder: done among the conversions, each such lookup waits for the
    // folder's lock behind the new files being named (2,400 outputs in one
    // folder took 0.08 s on 15 workers that way, 0.05 s this way).
    std::vector<char> same(n);
    std::atomic<size_t> nextcheck{0}, checked{0}, next{0};
    std::condition_variable allchecked;
    auto work = [&] {
        for (size_t i; !stop.load() && (i = nextcheck.fetch_add(1)) < n;) {
            same[i] = samefile(settings[i]);
            if (checked.fetch_add(1) + 1 == n) {
                std::lock_guard<std::mutex> lock(mutex);
                allchecked.notify_all();
            }
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!allchecked.wait_for(lock, std::chrono::milliseconds(10),
                                        [&] { return checked.load() == n || stop.load(); })) {
            }
        }
        for (size_t i; !stop.load() && (i = next.fetch_add(1)) < n;) {
            convert(settings[i], outcomes[i], same[i] != 0);
            if (finished.fetch_add(1) + 1 == n) {
                std::lock_guard<std::mutex> lock(mutex);
                changed.notify_all();
            }
        }
    };
    size_t threads = static_cast<size_t>(workers < 1 ? 1 : workers);
    if (threads > n)
        threads = n;
    std::vector<std::thread> pool;
    std::exception_ptr failure;
    {
        py::gil_scoped_release nogil;
        try {
            for (size_t t = 0; t < threads; t++)
                pool.emplace_back(work);
        } catch (...) {
            failure = std::current_exception();  // no thread to be had
            stop = true;
        }
        size_t told = 0;
        while (!failure) {
            size_t now;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished.load() == n; });
                now = finished.load();
            }
            // With the GIL: a pending signal (Ctrl-C) and the progress call.
            {
                py::gil_scoped_acquire gil;
                try {
                    if (PyErr_CheckSignals() != 0)
                        throw py::error_already_set();
                    if (!progress.is_none() && now > told)
                        progress(now - told);
                    told = now;
                } catch (...) {
                    failure = std::current_exception();
                    stop = true;
                }
            }
            // After a failure the running jobs end (the threads are joined)
            // and no other starts.
            if (now == n)
                break;
        }
        for (std::thread& t : pool)
            t.join();
    }
    if (failure)
        std::rethrow_exception(failure);
    py::list result;
    for (const Outcome& o : outcomes)
        result.append(outcome(o));
    return result;
}

}  // namespace smfkit_python
