#pragma once
// What the vdir calendar suites share: a tree in a temporary folder, read
// with the local zone set to one with daylight saving (so all-day items and
// floating times show whether they are read in it), and python3-icalendar
// as the independent peer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "kelvo/base/json.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::testing {

inline std::string vdir_peer_output(const std::string& mode, const std::filesystem::path& root,
                                    const std::string& arguments = {}) {
  const std::string command = "/usr/bin/python3 " KELVO_ICAL_PEER " " + mode + " '" +
                              root.string() + "'" + (arguments.empty() ? "" : " " + arguments);
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

inline kelvo::Json peer_json(const std::string& mode, const std::filesystem::path& root,
                             const std::string& arguments = {}) {
  return kelvo::Json::parse(vdir_peer_output(mode, root, arguments));
}

class VdirCalendars : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* zone = std::getenv("TZ")) saved_zone_ = zone;
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_zone_)
      ::setenv("TZ", saved_zone_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TestAppOptions on_tree() const {
    return TestAppOptions{.variables = {{"KELVO_CALENDAR_ROOT", root().string()}}};
  }
  std::filesystem::path root() const { return dir_ / "calendars"; }

  TempDir dir_;
  std::optional<std::string> saved_zone_;
};

}  // namespace kelvo::testing
