// A JACK client pair that plays a quiet, deterministic stereo signal into an effect's
// inputs and checks, cycle by cycle, that the effect's outputs carry exactly the same
// floats. Two clients (source and sink) keep the graph free of a feedback loop, so a
// zero-latency effect sits between them within one cycle.
//
// usage: jack-passthrough-probe <effect-in-1> <effect-in-2> <effect-out-1> <effect-out-2> <seconds>

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
constexpr int numChannels = 2;

// Peak about 0.019 (-34 dBFS): quiet enough that the plug-in must pass it through
// untouched. A function of the absolute frame, so the sink can recompute it.
float signalAt (int channel, std::uint64_t frame, double sampleRate)
{
    // Unsigned arithmetic wraps around by definition, so large frame numbers are fine. The channel
    // enters the mix too, so the two channels carry different noise.
    auto noise = frame * 0x9E3779B97F4A7C15ull + (std::uint64_t) channel * 0xD1B54A32D192ED03ull;
    noise ^= noise >> 31;
    noise *= 0xBF58476D1CE4E5B9ull;
    noise ^= noise >> 29;
    // Shifting by 11 leaves 53 bits, which a double holds exactly. Dividing by 2^53 gives 0 up to
    // just below 1, and the rest stretches that to -1 up to just below 1.
    const auto white = (double) (noise >> 11) / (double) (1ull << 53) * 2.0 - 1.0;
    // Different tones make swapped channels show up as mismatches.
    const auto frequency = channel == 0 ? 441.0 : 663.0;
    const auto tone = std::sin (2.0 * M_PI * frequency * (double) frame / sampleRate);
    return (float) (0.015 * tone + 0.004 * white);
}

// Shared by main and the two process callbacks. The plain members are set before the clients are
// activated and only read afterwards; what changes while the callbacks run is atomic.
struct Probe
{
    jack_client_t* source = nullptr;
    jack_client_t* sink = nullptr;
    jack_port_t* outputs[numChannels]{};
    jack_port_t* inputs[numChannels]{};
    double sampleRate = 48000.0;

    // Negative until main has made the connections; the sink compares nothing before then.
    std::atomic<std::int64_t> compareFromFrame{-1};
    // Grows by the cycle's length once, not once per channel, whereas mismatches counts the
    // samples of both channels.
    std::atomic<std::uint64_t> framesCompared{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::int64_t> firstMismatchFrame{-1};
    std::atomic<float> expectedAtMismatch{0.0f}, receivedAtMismatch{0.0f};
};

int processSource (jack_nframes_t numFrames, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);
    // The frame time at the start of the current cycle. The sink gets the same number in that
    // cycle, so it can work out the signal without any data passed between the callbacks.
    const auto start = (std::uint64_t) jack_last_frame_time (probe.source);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // JACK may hand out another buffer in the next cycle, so the pointer is fetched anew each
        // time.
        auto* out = static_cast<float*> (jack_port_get_buffer (probe.outputs[channel], numFrames));

        for (jack_nframes_t i = 0; i < numFrames; ++i)
            out[i] = signalAt (channel, start + i, probe.sampleRate);
    }

    return 0;
}

int processSink (jack_nframes_t numFrames, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);
    const auto start = (std::int64_t) jack_last_frame_time (probe.sink);
    const auto from = probe.compareFromFrame.load();

    // A cycle that starts before the chosen frame is skipped whole, so no cycle is compared in
    // part.
    if (from < 0 || start < from)
        return 0;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (probe.inputs[channel], numFrames));

        for (jack_nframes_t i = 0; i < numFrames; ++i)
        {
            const auto expected = signalAt (channel, (std::uint64_t) start + i, probe.sampleRate);

            if (in[i] != expected)
            {
                // The increment yields the old count, so only the first mismatch records its
                // details and later ones leave them alone.
                if (probe.mismatches++ == 0)
                {
                    // Counted from the start of the comparison: with from at 10000, sample 3 of a
                    // cycle starting at 10240 is frame 243.
                    probe.firstMismatchFrame = start + i - from;
                    probe.expectedAtMismatch = expected;
                    probe.receivedAtMismatch = in[i];
                }
            }
        }
    }

    probe.framesCompared += numFrames;
    return 0;
}

jack_client_t* openClient (const char* name)
{
    // The server may still be starting when the test launches us.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        jack_status_t status{};

        // JackNoStartServer makes the call fail when no server runs, instead of starting one. 200
        // attempts 50 ms apart wait about 10 seconds.
        if (auto* client = jack_client_open (name, JackNoStartServer, &status))
            return client;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return nullptr;
}

bool waitForPort (jack_client_t* client, const std::string& name)
{
    // Allows about 20 seconds for the effect to register its ports.
    for (int attempt = 0; attempt < 400; ++attempt)
    {
        if (jack_port_by_name (client, name.c_str()) != nullptr)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return false;
}

// A server starved of CPU time can refuse a connection request that it accepts a moment later.
bool connect (jack_client_t* client, const std::string& from, const std::string& to)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const auto result = jack_connect (client, from.c_str(), to.c_str());

        // EEXIST means that the two ports are already connected, which is what the caller wants.
        if (result == 0 || result == EEXIST)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    return false;
}

int fail (const std::string& message)
{
    std::fprintf (stderr, "jack-passthrough-probe: %s\n", message.c_str());
    return 1;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 6)
        return fail ("usage: jack-passthrough-probe <effect-in-1> <effect-in-2> <effect-out-1> <effect-out-2> <seconds>");

    const std::string effectInputs[] = {argv[1], argv[2]};
    const std::string effectOutputs[] = {argv[3], argv[4]};
    const auto seconds = std::atof (argv[5]);

    Probe probe;
    probe.source = openClient ("quillmoss-probe-source");
    probe.sink = openClient ("quillmoss-probe-sink");

    if (probe.source == nullptr || probe.sink == nullptr)
        return fail ("no JACK server");

    // Set before activation, because both callbacks compute the signal from it.
    probe.sampleRate = jack_get_sample_rate (probe.source);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto suffix = std::to_string (channel + 1);
        probe.outputs[channel] = jack_port_register (probe.source, ("out_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        probe.inputs[channel] = jack_port_register (probe.sink, ("in_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    // JACK accepts a process callback only while the client is inactive, so this comes before
    // jack_activate.
    jack_set_process_callback (probe.source, processSource, &probe);
    jack_set_process_callback (probe.sink, processSink, &probe);

    // Ports can be connected only once their client is active, so this has to come before the loop
    // below.
    if (jack_activate (probe.source) != 0 || jack_activate (probe.sink) != 0)
        return fail ("cannot activate the clients");

    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (!waitForPort (probe.source, effectInputs[channel]) || !waitForPort (probe.source, effectOutputs[channel]))
            return fail ("the effect's ports " + effectInputs[channel] + " and " + effectOutputs[channel] + " did not appear");

        // The path runs from the source to the effect's input and from the effect's output to the
        // sink. jack_port_name gives the full name with the client in front, which jack_connect
        // needs.
        if (!connect (probe.source, jack_port_name (probe.outputs[channel]), effectInputs[channel]) || !connect (probe.sink, effectOutputs[channel], jack_port_name (probe.inputs[channel])))
            return fail ("cannot connect the effect");
    }

    // Connections take effect at a cycle boundary: start comparing a few periods later.
    const auto period = (std::int64_t) jack_get_buffer_size (probe.source);
    // With a period of 256 frames, comparing starts 1024 frames from now. This store is what
    // switches the sink on.
    probe.compareFromFrame = (std::int64_t) jack_frame_time (probe.source) + 4 * period;

    const auto wanted = (std::uint64_t) (seconds * probe.sampleRate);
    // 30 seconds more than the signal itself needs, so a stalled graph ends in a failure and not
    // in an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds + 30.0);

    while (probe.framesCompared < wanted && probe.mismatches == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // No callback runs once its client is closed, so the counters and the details of the first
    // mismatch are final when they are read below.
    jack_client_close (probe.sink);
    jack_client_close (probe.source);

    std::printf ("compared %llu frames of 2 channels at %.0f Hz: %llu differ\n",
                 (unsigned long long) probe.framesCompared.load(), probe.sampleRate, (unsigned long long) probe.mismatches.load());

    // Checked before the frame count, because a mismatch ends the wait early and would otherwise
    // be reported as too short a run.
    if (probe.mismatches > 0)
        return fail ("first difference at frame " + std::to_string (probe.firstMismatchFrame.load()) + ": expected " + std::to_string (probe.expectedAtMismatch.load()) + ", received " + std::to_string (probe.receivedAtMismatch.load()));

    if (probe.framesCompared < wanted)
        return fail ("the effect did not run long enough");

    return 0;
}
