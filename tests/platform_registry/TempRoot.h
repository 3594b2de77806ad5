// A fresh system root for one test: a mkdtemp folder set as VELTO_ROOT, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

class TempRootTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
  static std::string ReadAll(const std::string& path);
  static void WriteAll(const std::string& path, const std::string& text);

  std::string m_root;
};
