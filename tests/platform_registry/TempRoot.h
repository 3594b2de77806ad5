// A fresh system root for each test of the fixture, set as VELTO_ROOT and removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TempSystemRoot.h"

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempRoot = std::make_unique<velto_test::TempSystemRoot>("velto-registry-test");
    m_root = m_tempRoot->Path();
    ASSERT_FALSE(m_root.empty());
  }
  void TearDown() override { m_tempRoot.reset(); }
  std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
  static std::string ReadAll(const std::string& path) { return velto_test::ReadWholeFile(path); }
  static void WriteAll(const std::string& path, const std::string& text) { velto_test::WriteWholeFile(path, text); }

  std::string m_root;

 private:
  std::unique_ptr<velto_test::TempSystemRoot> m_tempRoot;
};
