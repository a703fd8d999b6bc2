/*
 * Supplies two sets of query texts, one written out by hand and one generated. The generated set
 * draws from small word lists through a single random engine with a fixed seed, so a given build
 * gets the same queries in the same order on every call. All draws share that engine, which means
 * that adding, removing or reordering one shifts every query after it, and timings taken before
 * and after such an edit are over different texts. Neither function keeps state between calls.
 */
#include "query_corpus.h"

#include <random>

namespace kelvo::calculator::bench {

// Besides well-formed sums, conversions and currency amounts, the list holds unfinished input (a
// trailing operator, unclosed brackets), a division by zero and a huge exponent. The uneven spaces
// and mixed case in some entries are part of the input, so keep them when editing.
std::vector<std::string> example_queries() {
  return {"what is 2 plus 2?",
          "What's   5   times 3 =",
          "calc what is 10 divided by 4",
          "how much is 7 minus 2",
          "square root of 16",
          "cube root of 27 plus 1",
          "2 to the power of 10",
          "3 power 4",
          "5 squared",
          "2.5 cubed",
          "half of 30",
          "$100",
          "€5k",
          "£2.5m",
          "¥1,000",
          "usd100",
          "eur2k",
          "5k usd",
          "3m btc",
          "100 usd in eur",
          "10 doge",
          "5k",
          "2b",
          "1 cup to ml",
          "12 * 3 +",
          "5 +",
          "42",
          "3 workdays to hours",
          "1 workmonth to workweeks",
          "255 to hex",
          "1/3",
          "100 EUR to USD",
          "100 EUR",
          "5 EUR/kg in USD",
          "pi * e",
          "3.14",
          "v2.0",
          "1.5kg",
          "tokyo time",
          "monday",
          "#fff",
          "1.234,56 + 2,5",
          "max(1, 2)",
          "70 inches to cm",
          "5 km to miles",
          "100 °F to °C",
          "1 GB to MB",
          "sqrt(2)",
          "sin(90 deg)",
          "2^100",
          "1e999999999",
          "1/0",
          "(((1+2",
          "10 mph to km/h",
          "60 km/h * 2 h",
          "1 kWh to J",
          "20 celsius to kelvin"};
}

std::vector<std::string> ordinary_queries() {
  // One name starts with a digit, so its shortest prefix is the bare number 1, a query that is
  // ordinary typing and arithmetic at once.
  const std::vector<std::string> apps = {"Safari",
                                         "Firefox",
                                         "Google Chrome",
                                         "Visual Studio Code",
                                         "Terminal",
                                         "Slack",
                                         "Spotify",
                                         "Mail",
                                         "Calendar",
                                         "Notes",
                                         "Photoshop",
                                         "Xcode",
                                         "Finder",
                                         "System Settings",
                                         "Activity Monitor",
                                         "Zoom",
                                         "Microsoft Word",
                                         "Excel",
                                         "PowerPoint",
                                         "Discord",
                                         "Telegram",
                                         "WhatsApp",
                                         "Figma",
                                         "Notion",
                                         "Obsidian",
                                         "iTerm",
                                         "Docker",
                                         "Postman",
                                         "1Password",
                                         "Bitwarden",
                                         "VLC",
                                         "Preview",
                                         "TextEdit",
                                         "Keynote",
                                         "Pages",
                                         "Numbers",
                                         "App Store",
                                         "Music",
                                         "Podcasts",
                                         "Maps",
                                         "Messages",
                                         "FaceTime",
                                         "Reminders",
                                         "Calculator"};
  const std::vector<std::string> stems = {"report", "invoice",    "notes",  "budget", "photo",
                                          "IMG",    "screenshot", "thesis", "resume", "backup",
                                          "draft",  "meeting",    "todo",   "readme"};
  const std::vector<std::string> exts = {"pdf", "docx", "xlsx", "png", "jpg",
                                         "md",  "txt",  "zip",  "mp4", "key"};
  // These are used whole, with nothing added. Several carry digits, dots, colons or slashes,
  // characters that numbers, times and divisions use as well.
  const std::vector<std::string> hosts = {"github.com",
                                          "google.com",
                                          "news.ycombinator.com",
                                          "localhost:3000",
                                          "192.168.0.1",
                                          "example.org/path",
                                          "https://kelvo.org/docs",
                                          "www.wikipedia.org",
                                          "~/Downloads",
                                          "/Applications/Safari.app"};
  const std::vector<std::string> words = {"iphone", "win",   "python",  "node", "ps",  "mp",
                                          "h",      "covid", "web",     "top",  "gta", "fifa",
                                          "macos",  "ios",   "chapter", "room", "bus"};
  // The standard fixes the engine's output for a seed but not how the distributions map it to a
  // range, so another standard library may yield a different corpus.
  std::mt19937 rng(42);
  // The distribution includes both ends, hence size() - 1. The list must not be empty, or that
  // subtraction would wrap round to a huge index.
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  std::uniform_int_distribution<int> number(0, 2030), kind(0, 5);
  std::vector<std::string> out;
  // Each pass adds exactly one text, so the result has exactly 4000. Duplicates stay in: about a
  // sixth of the passes choose among just ten hosts, so each host turns up some 67 times and
  // weighs that much in the figures.
  while (out.size() < 4000) {
    switch (kind(rng)) {
      case 0: {
        // Typed prefixes of application names, as a launcher sees them.
        const std::string app = pick(apps);
        // The length runs from 1 to the full name, never 0: "Mail" gives "M", "Ma", "Mai" or
        // "Mail".
        out.push_back(
            app.substr(0, 1 + std::uniform_int_distribution<std::size_t>(0, app.size() - 1)(rng)));
        break;
      }
      case 1:
        // Gives texts such as "report_2024.pdf". C++ leaves open which operand of + is evaluated
        // first, so the order of the three draws is up to the compiler.
        out.push_back(pick(stems) + "_" + std::to_string(number(rng)) + "." + pick(exts));
        break;
      case 2:
        out.push_back(pick(hosts));
        break;
      case 3:
        // The remainder keeps the number between 0 and 19, joined without a space: a draw of 1987
        // gives 7, as in "iphone7".
        out.push_back(pick(words) + std::to_string(number(rng) % 20));
        break;
      case 4:
        // Here the full range up to 2030 is kept, so the number can look like a year, as in "fifa
        // 2022".
        out.push_back(pick(words) + " " + std::to_string(number(rng)));
        break;
      default:
        // Reached for kind 5 only, giving two-part texts without a drawn number, such as "Slack
        // web".
        out.push_back(pick(apps) + " " + pick(words));
        break;
    }
  }
  return out;
}

}  // namespace kelvo::calculator::bench
