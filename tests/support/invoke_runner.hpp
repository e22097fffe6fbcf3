// Runs the real headless runner binary on a list of request lines inside a private
// user environment, and hands back what it printed.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

namespace vorlane::testing {

struct RunnerOutput {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string stderr_text;
};

// `env`: more "KEY=value " entries for the runner's environment, each followed by a blank.
// `wrapper`: a command the runner runs under (strace to end it at a call), or empty.
inline RunnerOutput run_invoke(const std::filesystem::path& user_root, const std::vector<std::string>& requests,
                               const std::string& options = "", const std::string& env = "",
                               const std::string& wrapper = "") {
  const auto in_path = user_root / "requests.jsonl";
  const auto out_path = user_root / "replies.jsonl";
  const auto err_path = user_root / "stderr.txt";
  {
    std::ofstream in(in_path);
    for (const auto& r : requests) in << r << "\n";
  }
  const std::string command = "env " + env + "HOME='" + (user_root / "home").string() + "' XDG_DATA_HOME='" +
                              (user_root / "data").string() + "' XDG_CONFIG_HOME='" + (user_root / "config").string() +
                              "' XDG_RUNTIME_DIR='" + (user_root / "runtime").string() + "' " + wrapper + " '" +
                              VORLANE_INVOKE_BINARY + "' " + options + " < '" + in_path.string() + "' > '" + out_path.string() +
                              "' 2> '" + err_path.string() + "'";
  std::filesystem::create_directories(user_root / "runtime");
  RunnerOutput out;
  const int status = std::system(command.c_str());
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream replies(out_path);
  for (std::string line; std::getline(replies, line);) out.lines.push_back(line);
  std::ifstream err(err_path);
  std::stringstream ss;
  ss << err.rdbuf();
  out.stderr_text = ss.str();
  return out;
}

// The replies of one run by request id; lines without an id (events) are left out.
inline std::map<int, Json> replies_by_id(const RunnerOutput& out) {
  std::map<int, Json> by_id;
  for (const auto& line : out.lines) {
    Json j = Json::parse(line);
    if (j.contains("id")) by_id[j["id"].get<int>()] = j;
  }
  return by_id;
}

}  // namespace vorlane::testing
