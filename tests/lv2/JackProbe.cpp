// A small JACK client that plays a known stereo signal into another client's
// inputs and records that client's outputs from the same cycle on.
//
// usage: murkcoil_jack_probe NAME IN.f32 OUT.f32 TAIL_FRAMES SEND_L SEND_R RECV_L RECV_R
//   IN.f32   interleaved stereo little-endian float32 to play
//   OUT.f32  what came back, interleaved stereo float32, IN's length + TAIL_FRAMES
//   SEND_*   the ports our outputs are connected to (the plug-in's audio inputs)
//   RECV_*   the ports connected to our inputs (the plug-in's audio outputs)
// Exits 0 when the recording is complete, non-zero on any failure or after a
// wall-clock deadline.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Probe
{
    jack_port_t* out[2] {};
    jack_port_t* in[2] {};
    std::vector<float> play;     // interleaved stereo
    std::vector<float> recorded; // interleaved stereo
    size_t totalFrames = 0;
    size_t position = 0;
    std::atomic<bool> armed { false };
    std::atomic<bool> done { false };
    std::atomic<bool> shutdown { false };
    std::atomic<int> xruns { 0 }; // while recording: the server skipped a cycle
};

int onXrun (void* arg)
{
    auto& p = *static_cast<Probe*> (arg);
    if (p.armed.load (std::memory_order_acquire) && ! p.done.load (std::memory_order_acquire))
        ++p.xruns;
    return 0;
}

int process (jack_nframes_t n, void* arg)
{
    auto& p = *static_cast<Probe*> (arg);
    float* o[2] = { static_cast<float*> (jack_port_get_buffer (p.out[0], n)),
                    static_cast<float*> (jack_port_get_buffer (p.out[1], n)) };
    const float* i[2] = { static_cast<const float*> (jack_port_get_buffer (p.in[0], n)),
                          static_cast<const float*> (jack_port_get_buffer (p.in[1], n)) };

    const size_t playFrames = p.play.size() / 2;
    for (jack_nframes_t k = 0; k < n; ++k)
    {
        const bool running = p.armed.load (std::memory_order_acquire) && ! p.done.load (std::memory_order_relaxed);
        const size_t pos = p.position;
        for (int c = 0; c < 2; ++c)
            o[c][k] = (running && pos < playFrames) ? p.play[2 * pos + (size_t) c] : 0.0f;

        if (running)
        {
            for (int c = 0; c < 2; ++c)
                p.recorded[2 * pos + (size_t) c] = i[c][k];
            if (++p.position == p.totalFrames)
                p.done.store (true, std::memory_order_release);
        }
    }
    return 0;
}

void onShutdown (void* arg)
{
    static_cast<Probe*> (arg)->shutdown = true;
}

bool readFile (const char* path, std::vector<float>& data)
{
    FILE* f = std::fopen (path, "rb");
    if (f == nullptr)
        return false;
    std::fseek (f, 0, SEEK_END);
    const long bytes = std::ftell (f);
    std::fseek (f, 0, SEEK_SET);
    data.resize ((size_t) bytes / sizeof (float));
    const bool ok = std::fread (data.data(), sizeof (float), data.size(), f) == data.size();
    std::fclose (f);
    return ok && data.size() % 2 == 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 9)
    {
        std::fprintf (stderr, "usage: %s NAME IN.f32 OUT.f32 TAIL_FRAMES SEND_L SEND_R RECV_L RECV_R\n", argv[0]);
        return 2;
    }

    Probe p;
    if (! readFile (argv[2], p.play))
    {
        std::fprintf (stderr, "probe: cannot read %s\n", argv[2]);
        return 2;
    }
    p.totalFrames = p.play.size() / 2 + (size_t) std::strtoul (argv[4], nullptr, 10);
    p.recorded.assign (p.totalFrames * 2, 0.0f);

    jack_status_t status {};
    jack_client_t* client = jack_client_open (argv[1], JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "probe: no JACK server (status 0x%x)\n", (unsigned) status);
        return 3;
    }

    const char* names[2] = { "L", "R" };
    for (int c = 0; c < 2; ++c)
    {
        p.out[c] = jack_port_register (client, (std::string ("out_") + names[c]).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        p.in[c] = jack_port_register (client, (std::string ("in_") + names[c]).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (p.out[c] == nullptr || p.in[c] == nullptr)
        {
            std::fprintf (stderr, "probe: cannot register ports\n");
            return 3;
        }
    }

    jack_set_process_callback (client, process, &p);
    jack_on_shutdown (client, onShutdown, &p);
    jack_set_xrun_callback (client, onXrun, &p);
    if (jack_activate (client) != 0)
    {
        std::fprintf (stderr, "probe: cannot activate\n");
        return 3;
    }

    for (int c = 0; c < 2; ++c)
    {
        const int a = jack_connect (client, jack_port_name (p.out[c]), argv[5 + c]);
        const int b = jack_connect (client, argv[7 + c], jack_port_name (p.in[c]));
        if (a != 0 || b != 0)
        {
            std::fprintf (stderr, "probe: cannot connect %s / %s\n", argv[5 + c], argv[7 + c]);
            jack_client_close (client);
            return 4;
        }
    }

    // Connections are in place once jack_connect returns; start from the next cycle.
    p.armed.store (true, std::memory_order_release);

    const jack_nframes_t rate = jack_get_sample_rate (client);
    const double seconds = (double) p.totalFrames / rate;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4.0 + 10.0);
    while (! p.done.load (std::memory_order_acquire) && ! p.shutdown && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    const bool complete = p.done.load (std::memory_order_acquire);
    jack_deactivate (client);
    jack_client_close (client);

    if (! complete)
    {
        std::fprintf (stderr, "probe: recording incomplete (%zu of %zu frames)\n", p.position, p.totalFrames);
        return 5;
    }

    FILE* f = std::fopen (argv[3], "wb");
    if (f == nullptr || std::fwrite (p.recorded.data(), sizeof (float), p.recorded.size(), f) != p.recorded.size())
    {
        std::fprintf (stderr, "probe: cannot write %s\n", argv[3]);
        return 2;
    }
    std::fclose (f);
    std::printf ("probe: recorded %zu frames at %u Hz, %d xruns\n", p.totalFrames, (unsigned) rate, p.xruns.load());
    return 0;
}
