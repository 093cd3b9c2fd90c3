// Where the program's own folders live on Linux. Each can be moved by an
// environment variable; VELMORA3_HOME=DIR stands in for the user's home folder,
// so nothing under the real home is touched (the tests always set it).
//
//   installation data  VELMORA3_DATA_DIR; else DIR/data when VELMORA3_HOME is set and
//                      that folder exists; else beside the loaded library, then the
//                      program (<dir>/velmora3, <dir>/../share/velmora3, a VST3 bundle's
//                      Resources); else <data home>/velmora3 and $XDG_DATA_DIRS/velmora3;
//                      else, for what runs from a developer build folder, the source
//                      tree's data/
//   user files         VELMORA3_USER_DIR; else <documents>/Velmora3
//   public files       VELMORA3_SHARED_DIR; else <data home>/velmora3 (logs, caches)
//
// <documents> is DIR/Documents under VELMORA3_HOME, else the XDG documents folder
// (~/Documents); <data home> is DIR/.local/share, else $XDG_DATA_HOME (~/.local/share).
#pragma once
#include <string>

std::string GetInstallDataFolder();
// Why no installation data was found: the places looked in, for the log and stderr.
std::string DescribeMissingInstallData();
// Writes that text to the log and to stderr, once per process.
void ReportMissingInstallData();
std::string GetUserFilesFolder();
std::string GetSharedFilesFolder();
// The public files folder's "Logs".
std::string GetLogFolder();

// The home folder (VELMORA3_HOME, else $HOME, else the password database's entry).
std::string GetHomeFolder();
// The XDG documents, downloads and data-home folders under that home.
std::string GetUserDocumentsFolder();
std::string GetUserDownloadsFolder();
std::string GetUserDataHomeFolder();
