#pragma once
// The built program on a real X server with one simulated KT-521 in the first
// virtual reader, shared by a test suite, and a temporary folder of its own
// for each test (the prefix names the suite in /tmp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Bench.h"

class OneTokenProcessFixture : public testing::Test {
  protected:
    explicit OneTokenProcessFixture(std::string prefix) : prefix(std::move(prefix)) {}

    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me inside xvfb-run";
        pcscd = std::make_unique<bench::Pcscd>(bench::ConfigDir(bench::kReadersOne));
        token = std::make_unique<bench::TokenSim>(bench::kReaderA0.port, "kt521");
        ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    }
    static void TearDownTestSuite() {
        token.reset();
        pcscd.reset();
    }

    void SetUp() override {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    static inline std::unique_ptr<bench::Pcscd> pcscd;
    static inline std::unique_ptr<bench::TokenSim> token;

  private:
    std::string prefix;
};
