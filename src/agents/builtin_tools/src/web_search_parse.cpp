#include <array>
#include <utility>

#include "kelvo/base/json_parse.h"
#include "kelvo/base/regex.h"
#include "kelvo/base/utf8.h"
#include "kelvo/base/web_url.h"
#include "web_search.h"

namespace kelvo::builtin_tools {
namespace {

// A result page is outside input: each search gives up after this much
// backtracking rather than letting a crafted page stall the call.
constexpr std::uint32_t kScrapeMatchLimit = 200'000;

const Regex& html_tag_re() {
  static const Regex re("<[^>]+>", kScrapeMatchLimit);
  return re;
}

const Regex& ddg_html_result_re() {
  static const Regex re(
      R"re((?s)<a[^>]*class="[^"]*result__title[^"]*"[^>]*href="(?P<href>[^"]+)"[^>]*>(?P<title>.*?)</a>.*?<a[^>]*class="[^"]*result__snippet[^"]*"[^>]*>(?P<snippet>.*?)</a>)re",
      kScrapeMatchLimit);
  return re;
}

const Regex& ddg_lite_result_re() {
  static const Regex re(
      R"re((?s)<a[^>]*class="result-link"[^>]*href="(?P<href>[^"]+)"[^>]*>(?P<title>.*?)</a>.*?<td[^>]*class="result-snippet"[^>]*>(?P<snippet>.*?)</td>)re",
      kScrapeMatchLimit);
  return re;
}

const kelvo::Json* member_of(const kelvo::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The member's text when it is a string, else "".
std::string string_member(const kelvo::Json& value, std::string_view key) {
  const auto* found = member_of(value, key);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

// A member that exists gives its text ("" when it is not a string).
std::string text_of(const kelvo::Json* member) {
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos;
       at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  if (at == 0) return;
  out.append(text, at);
  text = std::move(out);
}

struct HitCollector {
  SearchHits hits;
  std::size_t accepted = 0;

  bool accept(std::string title, std::optional<std::string> url, std::string snippet) {
    if (!url || title.empty()) return false;
    hits.sources.push_back({title, *url});
    hits.results.push_back({std::move(title), std::move(*url), std::move(snippet)});
    ++accepted;
    return true;
  }
};

// Brave's "/web/results", then the generic "results" list; true once a hit is taken.
bool collect_result_lists(const kelvo::Json& value, std::size_t limit, HitCollector& out) {
  if (const auto* web = member_of(value, "web")) {
    if (const auto* results = member_of(*web, "results"); results && results->is_array()) {
      for (std::size_t i = 0; i < results->size() && i < limit; ++i) {
        const auto& item = (*results)[i];
        out.accept(clean_html(string_member(item, "title")), clean_url(string_member(item, "url")),
                   clean_html(string_member(item, "description")));
      }
      if (out.accepted > 0) return true;
    }
  }
  if (const auto* results = member_of(value, "results"); results && results->is_array()) {
    for (std::size_t i = 0; i < results->size() && i < limit; ++i) {
      const auto& item = (*results)[i];
      const auto* url = member_of(item, "url");
      const auto raw_url = text_of(url ? url : member_of(item, "link"));
      const kelvo::Json* snippet = nullptr;
      for (const auto key : {"content", "snippet", "description"}) {
        if ((snippet = member_of(item, key))) break;
      }
      out.accept(clean_html(string_member(item, "title")), clean_url(raw_url),
                 clean_html(text_of(snippet)));
    }
    if (out.accepted > 0) return true;
  }
  return false;
}

// The Instant Answer's abstract and related topics; true when the parse ends here.
bool collect_instant_answer(const kelvo::Json& value, std::size_t limit, HitCollector& out) {
  const auto* abstract = member_of(value, "AbstractText");
  const auto* abstract_url = member_of(value, "AbstractURL");
  if (abstract && abstract->is_string() && abstract_url && abstract_url->is_string()) {
    auto text = clean_html(abstract->get<std::string>());
    auto url = clean_url(abstract_url->get<std::string>());
    if (!text.empty() && url) {
      const auto* heading = member_of(value, "Heading");
      auto title =
          heading && heading->is_string() ? clean_html(heading->get<std::string>()) : std::string();
      if (title.empty()) title = *url;
      out.accept(std::move(title), std::move(url), std::move(text));
    }
  }
  const auto* topics = member_of(value, "RelatedTopics");
  if (!topics || !topics->is_array()) return false;
  if (out.accepted < limit) {
    const std::size_t look = limit - out.accepted;
    for (std::size_t i = 0; i < topics->size() && i < look; ++i) {
      const auto& topic = (*topics)[i];
      auto text = clean_html(string_member(topic, "Text"));
      auto url = clean_url(string_member(topic, "FirstURL"));
      if (!url || text.empty()) continue;
      const auto dash = text.find(" - ");
      std::string title(utf8::trim_white_space(std::string_view(text).substr(0, dash)));
      out.accept(std::move(title), std::move(url), std::move(text));
    }
  }
  return out.accepted > 0;
}

bool collect_wikipedia(const kelvo::Json& value, std::size_t limit, HitCollector& out) {
  const auto* query = member_of(value, "query");
  const auto* search = query ? member_of(*query, "search") : nullptr;
  if (!search || !search->is_array()) return false;
  const std::size_t before = out.accepted;
  for (std::size_t i = 0; i < search->size() && i < limit; ++i) {
    const auto& item = (*search)[i];
    auto title = clean_html(string_member(item, "title"));
    if (title.empty()) continue;
    std::string path = title;
    replace_every(path, " ", "_");
    out.accept(std::move(title), "https://en.wikipedia.org/wiki/" + path,
               clean_html(string_member(item, "snippet")));
  }
  return out.accepted > before;
}

// Up to `limit` matches of `re` over the page, in document order.
void scrape(const Regex& re, std::string_view page, std::size_t limit, HitCollector& out) {
  std::size_t from = 0;
  for (std::size_t seen = 0; seen < limit && from <= page.size(); ++seen) {
    const auto match = from == 0 ? re.search(page, 0) : re.search_checked(page, from);
    if (!match) break;
    out.accept(clean_html(match->group(2)), clean_url(match->group(1)),
               clean_html(match->group(3)));
    from = match->end > match->begin ? match->end : match->end + 1;
  }
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8::lossy(bytes);
}

}  // namespace

kelvo::Json search_result_json(const SearchHits& hits) {
  auto results = kelvo::Json::array();
  for (const auto& entry : hits.results)
    results.push_back(kelvo::Json::object(
        {{"snippet", entry.snippet}, {"title", entry.title}, {"url", entry.url}}));
  auto sources = kelvo::Json::array();
  for (const auto& source : hits.sources)
    sources.push_back(kelvo::Json::object({{"title", source.title}, {"url", source.url}}));
  return kelvo::Json::object({{"results", std::move(results)}, {"sources", std::move(sources)}});
}

std::string clean_html(std::string_view text) {
  std::string plain =
      html_tag_re().replace_all(utf8::is_valid(text) ? std::string(text) : utf8::lossy(text),
                                [](const Regex::Match&) { return std::string(); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities{{
      {"&amp;", "&"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&#x27;", "'"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&nbsp;", " "},
  }};
  for (const auto& [entity, character] : kEntities) replace_every(plain, entity, character);
  std::string out;
  out.reserve(plain.size());
  bool gap = false;
  for (std::size_t at = 0; at < plain.size();) {
    const auto point = utf8::decode(plain, at);
    const std::size_t length = point ? point->length : 1;
    if (point && utf8::is_white_space(point->value)) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(plain, at, length);
    }
    at += length;
  }
  return out;
}

std::optional<std::string> clean_url(std::string_view text) {
  const auto trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string candidate;
  if (const auto redirect = trimmed.find("uddg="); redirect != std::string_view::npos) {
    auto target = trimmed.substr(redirect + 5);
    target = target.substr(0, target.find('&'));
    candidate = percent_decode(target);
  } else if (trimmed.size() > 1 && trimmed.starts_with("//")) {
    candidate = "https:" + std::string(trimmed);
  } else {
    candidate = std::string(trimmed);
  }
  const auto url = parse_web_url(candidate);
  if (!url || !url->is_web() || url->host.empty()) return std::nullopt;
  return url->serialize();
}

SearchHits parse_search_response(std::string_view body, std::size_t limit) {
  HitCollector out;
  const auto value = kelvo::parse_json_or_discarded(body);
  if (!value.is_discarded()) {
    if (collect_result_lists(value, limit, out)) return std::move(out.hits);
    if (collect_instant_answer(value, limit, out)) return std::move(out.hits);
    if (collect_wikipedia(value, limit, out)) return std::move(out.hits);
  }
  const std::string owned = utf8::is_valid(body) ? std::string() : utf8::lossy(body);
  const std::string_view page = owned.empty() ? body : std::string_view(owned);
  const std::size_t before = out.accepted;
  scrape(ddg_html_result_re(), page, limit, out);
  if (out.accepted == before) scrape(ddg_lite_result_re(), page, limit, out);
  return std::move(out.hits);
}

}  // namespace kelvo::builtin_tools
