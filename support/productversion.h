// The release of ZQ Ondara this setup installs: the one place that names it
// for the VERSION file, the downgrade check, the run's version text and the
// update service's user agent.
#pragma once

inline constexpr int kProductMajor = 7;
inline constexpr int kProductMinor = 6;
inline constexpr int kProductBuild = 2778;
// "major.minor.build", as VERSION and the log write it.
inline constexpr char kProductVersion[] = "7.6.2778";
// The user agent's form: the minor number with two digits.
inline constexpr char kProductAgentVersion[] = "7.06.2778";

