#pragma once
// Settings files for the tests of the settings import: the entries of a
// typical add-on file written in either form Kodi uses, and loading one.

#include "addon/addonsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using CEntries = std::vector<std::pair<std::string, std::string>>;

inline constexpr char kFullLine[] =
  "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 "
  "-o speed=60 -o threshold=20 -o value=1.0";
inline constexpr char kReadFailed[] = "Failed reading lumacast addon settings.xml";

// The entries of a typical add-on settings file, in the order Kodi writes
// them, with a few that the import does not use.
inline CEntries FullEntries()
{
  return {{"hostip", "10.0.0.7"},          {"hostport", "812"},
          {"lumdisable", "false"},         {"movie_autospeed", "0"},
          {"movie_interpolation", "True"}, {"movie_preset", "1"},
          {"movie_saturation", "1.5"},     {"movie_speed", "60"},
          {"movie_threshold", "20"},       {"movie_value", "1.0"},
          {"other_speed", "100"}};
}

inline CEntries Without(CEntries entries, const std::string& id)
{
  for (auto it = entries.begin(); it != entries.end(); ++it)
  {
    if (it->first == id)
    {
      entries.erase(it);
      break;
    }
  }
  return entries;
}

inline CEntries With(CEntries entries, const std::string& id, const std::string& value)
{
  for (auto& entry : entries)
  {
    if (entry.first == id)
      entry.second = value;
  }
  return entries;
}

// The form Kodi wrote before version 18: <setting id="..." value="..." />.
inline std::string OldForm(const CEntries& entries)
{
  std::string text = "<settings>\n";
  for (const auto& entry : entries)
    text += "    <setting id=\"" + entry.first + "\" value=\"" + entry.second + "\" />\n";
  return text + "</settings>\n";
}

// The form Kodi writes since version 18: the value is the element's text.
inline std::string NewForm(const CEntries& entries)
{
  std::string text = "<settings version=\"2\">\n";
  for (const auto& entry : entries)
  {
    bool defaulted = entry.first == "hostport" || entry.first == "movie_speed";
    std::string attributes = defaulted ? " default=\"true\"" : "";
    text += "    <setting id=\"" + entry.first + "\"" + attributes + ">" + entry.second + "</setting>\n";
  }
  return text + "</settings>\n";
}

struct CLoadResult
{
  std::string line;
  std::string stderrtext;
  bool valid;
};

inline CLoadResult LoadPath(const std::string& path)
{
  CLumacastAddonSettings settings;
  testing::internal::CaptureStderr();
  settings.LoadFromPath(path);
  std::string err = testing::internal::GetCapturedStderr();
  return {settings.BuildCommandLine(), err, settings.m_valid};
}

struct CValueCase
{
  std::string written;  // the value as it stands in the file
  std::string value;    // the value scraped from it
};
