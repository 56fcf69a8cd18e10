// A seeded generator of realistic Standard MIDI Files for the benchmarks,
// written through the library's own MidiWrite. The same arguments give the
// same bytes on every machine: the random numbers come from a fixed integer
// generator, never from the standard library's distributions.
#ifndef SMFKIT_BENCH_GENSMF_H
#define SMFKIT_BENCH_GENSMF_H

#include <cstdint>

// Writes a file of about `size` bytes (a little more: the last events and
// the track ends follow the last size check): format 1 with `tracks` tracks
// (1..65535), track i on channel i % 16 and track 0 also the conductor (names, a GM
// reset, tempo, time and key signature changes, markers), or format 0 with
// the same channel streams merged into one track. Returns 0 on success.
int gensmf(const char* path, long long size, int format, int tracks, uint64_t seed);

#endif
