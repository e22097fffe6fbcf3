// Reads xlsx workbooks back through LibreOffice: one headless run converts every given
// workbook to CSV (UTF-8, every text cell quoted, every sheet to a file of its own:
// "{book}-{sheet}.csv"), with a private profile below `work`.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlane::testing {

inline bool soffice_available() {
  return std::system("command -v soffice > /dev/null 2>&1") == 0;
}

inline bool convert_workbooks_to_csv(const std::vector<std::filesystem::path>& books,
                                     const std::filesystem::path& work) {
  // Appended piece by piece: g++ 12 warns falsely on a literal + std::string in Release.
  std::string command = "HOME=";
  command += work.string();
  command += " soffice --headless --norestore -env:UserInstallation=file://";
  command += (work / "profile").string();
  command += " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true,false,false,-1'";
  command += " --outdir ";
  command += (work / "csv").string();
  for (const auto& book : books) {
    command += ' ';
    command += book.string();
  }
  command += " > ";
  command += (work / "soffice.log").string();
  command += " 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::string read_csv(const std::filesystem::path& work, const std::string& name) {
  std::ifstream in(work / "csv" / (name + ".csv"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vorlane::testing
