/*
 * Loads the built VST 2 binary once for each test suite that derives from this fixture. Every
 * test's SetUp fails early if loading failed, and open() gives each test a fresh instance, or null
 * when creation fails.
 */
#pragma once

// The built MurkCoil VST 2 binary, loaded once per test suite.

#include "Vst2Host.h"

#include <gtest/gtest.h>

#include <memory>

class MurkCoilModule : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<vst2host::Module> (MURKCOIL_VST2_BINARY); }
    static void TearDownTestSuite() { module.reset(); }

    void SetUp() override { ASSERT_TRUE (module->isLoaded()) << module->error(); }

    static std::unique_ptr<vst2host::Instance> open()
    {
        AEffect* effect = module->create (vst2host::hostCallback);
        return effect != nullptr ? std::make_unique<vst2host::Instance> (effect) : nullptr;
    }

    inline static std::unique_ptr<vst2host::Module> module;
};
