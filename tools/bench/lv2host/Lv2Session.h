#pragma once

// One LV2 plug-in instance under a plain lilv host, as the benchmarks drive
// it: the features plug-ins commonly require, stereo audio copied into the
// port buffers a block at a time, work done right after each run.

#include "BenchSupport.h"

#include <lilv/lilv.h>

#include <memory>
#include <string>

namespace benchsupport
{
class Lv2Session final : public Subject
{
public:
    // maxBlock: the largest block the host will run, announced to the plug-in.
    Lv2Session (LilvWorld* world, const LilvPlugin* plugin, double rate, int maxBlock, const Material& material);
    ~Lv2Session() override;

    Lv2Session (const Lv2Session&) = delete;
    Lv2Session& operator= (const Lv2Session&) = delete;

    bool ok() const override;
    const std::string& error() const override;
    void runBlock (int block, long long pos, bool silent) override;

private:
    struct State;
    std::unique_ptr<State> state;
};

// A world with the system's plug-ins (or MURKCOIL_BENCH_LV2_PATH's) and the
// bundles named: a copy in the user's folder must not shadow the build being
// measured.
LilvWorld* makeLv2World (const std::vector<std::string>& bundles);

// nullptr when the world has no such plug-in.
const LilvPlugin* findLv2Plugin (LilvWorld* world, const std::string& uri);
} // namespace benchsupport
