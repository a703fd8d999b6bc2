/*
 * Works in two directions that share only the WireFormat value. On the way out, a StreamedTurn
 * goes through the builder for its format, which writes the complete body as text, and replay()
 * then wraps that body with a matching content type into a Reply. On the way back, the readers
 * take the parsed JSON body of a later request and pull out tool names or tool results, so one
 * test can check each format with the same code. The functions keep no state between calls:
 * indexes and sequence numbers start afresh for each turn.
 */
#pragma once
// Streamed model answers in each wire format the providers speak, for the
// loopback server to replay (loopback_server.h), and what a provider reads
// back from the next request: the tool names it offered and the results it
// was given. A test scripts its turns once and runs them in every format:
//
//   server.respond([&](const ServedRequest& request, const Send&) {
//     return provider_stream(format, {"", {{"call_1", "builtin__echo", {{"v", 1}}}}});
//   });
//   ... the run ...
//   EXPECT_EQ(tool_results(format, Json::parse(server.requests()[1].body)).size(), 1u);

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "loopback_server.h"

namespace kelvo::testing {

// A new format needs a case in wire_format_name, provider_stream_body and tool_results. The
// functions that compare against a single value instead, provider_stream_head and
// offered_tool_names, would silently give it their general branch.
enum class WireFormat { AnthropicMessages, OpenAiChat, OpenAiResponses, Gemini, Ollama };

inline const char* wire_format_name(WireFormat format) {
  switch (format) {
    case WireFormat::AnthropicMessages:
      return "anthropic";
    case WireFormat::OpenAiChat:
      return "openai-chat";
    case WireFormat::OpenAiResponses:
      return "openai-responses";
    case WireFormat::Gemini:
      return "google";
    case WireFormat::Ollama:
      return "ollama";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "?";
}

struct StreamedCall {
  std::string id;    // formats without call ids leave it out
  std::string name;  // the provider-side name
  // Left alone, this is an empty object, so a call without arguments still streams the text "{}",
  // as two deltas of one byte.
  kelvo::Json arguments = kelvo::Json::object();
  // The arguments' text as streamed, where it need not parse (formats that
  // stream arguments as text; the others send `arguments`).
  std::optional<std::string> raw_arguments = std::nullopt;

  // Presence decides, not content: a raw_arguments holding an empty string still wins over
  // `arguments`, and halves() then yields no piece for it.
  std::string argument_text() const { return raw_arguments ? *raw_arguments : arguments.dump(); }
};

// One turn: its text (in two deltas when it has two or more bytes), then its calls.
struct StreamedTurn {
  std::string text;
  std::vector<StreamedCall> calls;
};

namespace provider_streams_detail {

// dump() without an indent gives one line, with line breaks inside strings escaped, so a single
// "data:" line holds the whole value. The blank line after it ends the event. Formats that name
// their events pass `event`; without it the "event:" line is left out.
inline std::string sse(const kelvo::Json& data, const std::string& event = {}) {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  return out + "data: " + data.dump() + "\n\n";
}

// Splitting makes the reader join deltas instead of taking the first one for the whole. The cut
// counts bytes and the second half takes the odd one: {"v":1} has 7 bytes and becomes {"v and
// ":1}, neither of which parses alone. Empty text gives no pieces, so the callers' loops emit no
// delta for it.
inline std::vector<std::string> halves(const std::string& text) {
  if (text.size() < 2) return text.empty() ? std::vector<std::string>{} : std::vector{text};
  const auto middle = text.size() / 2;
  return {text.substr(0, middle), text.substr(middle)};
}

inline std::string anthropic(const StreamedTurn& turn) {
  std::string out = sse({{"type", "message_start"},
                         {"message",
                          {{"id", "msg_1"},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"content", kelvo::Json::array()}}}},
                        "message_start");
  // Numbers the content blocks across text and calls: with text, the text block is 0 and the first
  // call 1; without text, the first call is 0.
  int index = 0;
  if (!turn.text.empty()) {
    out += sse({{"type", "content_block_start"},
                {"index", index},
                {"content_block", {{"type", "text"}, {"text", ""}}}},
               "content_block_start");
    for (const auto& piece : halves(turn.text))
      out += sse({{"type", "content_block_delta"},
                  {"index", index},
                  {"delta", {{"type", "text_delta"}, {"text", piece}}}},
                 "content_block_delta");
    // The increment sits in the stop event so that the start, the deltas and the stop of one block
    // carry the same index, and the next block gets a new one.
    out += sse({{"type", "content_block_stop"}, {"index", index++}}, "content_block_stop");
  }
  for (const auto& call : turn.calls) {
    // The block opens with an empty input object; the arguments follow only as partial_json text,
    // which can be parsed once the block has stopped.
    out += sse({{"type", "content_block_start"},
                {"index", index},
                {"content_block",
                 {{"type", "tool_use"},
                  {"id", call.id},
                  {"name", call.name},
                  {"input", kelvo::Json::object()}}}},
               "content_block_start");
    for (const auto& piece : halves(call.argument_text()))
      out += sse({{"type", "content_block_delta"},
                  {"index", index},
                  {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}},
                 "content_block_delta");
    out += sse({{"type", "content_block_stop"}, {"index", index++}}, "content_block_stop");
  }
  out += sse({{"type", "message_delta"},
              {"delta", {{"stop_reason", turn.calls.empty() ? "end_turn" : "tool_use"}}}},
             "message_delta");
  return out + sse({{"type", "message_stop"}}, "message_stop");
}

inline std::string openai_chat(const StreamedTurn& turn) {
  const auto chunk = [](const kelvo::Json& delta, const kelvo::Json& finish) {
    return sse({{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
  };
  std::string out;
  for (const auto& piece : halves(turn.text)) out += chunk({{"content", piece}}, nullptr);
  for (std::size_t at = 0; at < turn.calls.size(); ++at) {
    const auto& call = turn.calls[at];
    const auto pieces = halves(call.argument_text());
    // Only the first fragment of a call carries its id, type and name. Later ones have just the
    // index and more argument text, so a reader has to match them to their call by index.
    for (std::size_t part = 0; part < pieces.size(); ++part) {
      kelvo::Json entry = {{"index", at}, {"function", {{"arguments", pieces[part]}}}};
      if (part == 0) {
        entry["id"] = call.id;
        entry["type"] = "function";
        entry["function"]["name"] = call.name;
      }
      out += chunk({{"tool_calls", kelvo::Json::array({entry})}}, nullptr);
    }
  }
  // The finish reason comes in a chunk of its own with an empty delta; the chunks before it carry
  // null there.
  out += chunk(kelvo::Json::object(), turn.calls.empty() ? "stop" : "tool_calls");
  // The end marker is not JSON, so it is written out by hand instead of going through sse().
  return out + "data: [DONE]\n\n";
}

inline std::string openai_responses(const StreamedTurn& turn) {
  int sequence = 0;
  // Captures `sequence` by reference, so events are numbered in the order they are built, and each
  // must be appended before the next is made. A turn of one call with arguments {"v":1} and no
  // text runs: created 0, added 1, deltas 2 and 3, done 4, completed 5.
  const auto event = [&](std::string type, kelvo::Json data) {
    data["type"] = type;
    data["sequence_number"] = sequence++;
    return sse(data, type);
  };
  std::string out = event("response.created", {{"response", {{"id", "resp_1"}}}});
  int index = 0;
  if (!turn.text.empty()) {
    for (const auto& piece : halves(turn.text))
      out += event("response.output_text.delta",
                   {{"item_id", "msg_1"}, {"output_index", index}, {"delta", piece}});
    ++index;
  }
  for (const auto& call : turn.calls) {
    // The item id ties the argument deltas to their item and differs from call.id, which is what
    // tool_results() reads back as call_id. After text the first call is fc_1, otherwise fc_0.
    const std::string item = "fc_" + std::to_string(index);
    out += event("response.output_item.added", {{"output_index", index},
                                                {"item",
                                                 {{"id", item},
                                                  {"type", "function_call"},
                                                  {"arguments", ""},
                                                  {"call_id", call.id},
                                                  {"name", call.name}}}});
    for (const auto& piece : halves(call.argument_text()))
      out += event("response.function_call_arguments.delta",
                   {{"item_id", item}, {"output_index", index}, {"delta", piece}});
    // Repeats the whole argument text, equal to the deltas joined, so a reader may use either.
    out += event("response.output_item.done", {{"output_index", index},
                                               {"item",
                                                {{"id", item},
                                                 {"type", "function_call"},
                                                 {"status", "completed"},
                                                 {"arguments", call.argument_text()},
                                                 {"call_id", call.id},
                                                 {"name", call.name}}}});
    ++index;
  }
  return out +
         event("response.completed", {{"response", {{"id", "resp_1"}, {"status", "completed"}}}});
}

// Text goes out in events of its own, then one last event holds all calls together with the finish
// reason. Calls carry neither an id nor split arguments: `arguments` is sent as a JSON value, and
// raw_arguments has no effect.
inline std::string gemini(const StreamedTurn& turn) {
  std::string out;
  for (const auto& piece : halves(turn.text))
    out +=
        sse({{"candidates",
              {{{"content", {{"parts", {{{"text", piece}}}}, {"role", "model"}}}, {"index", 0}}}}});
  kelvo::Json parts = kelvo::Json::array();
  for (const auto& call : turn.calls)
    parts.push_back({{"functionCall", {{"name", call.name}, {"args", call.arguments}}}});
  // Keeps the last event's parts from being an empty list when the turn has no calls.
  if (parts.empty()) parts.push_back({{"text", ""}});
  return out + sse({{"candidates",
                     {{{"content", {{"parts", parts}, {"role", "model"}}},
                       {"finishReason", "STOP"},
                       {"index", 0}}}}});
}

// One JSON object per line, without event framing. All calls share one line with empty content,
// their arguments sent as JSON values, and a final line with done set ends the turn; its reason is
// "stop" with or without calls.
inline std::string ollama(const StreamedTurn& turn) {
  const auto line = [](const kelvo::Json& message, bool done) {
    kelvo::Json out = {{"model", "test"}, {"message", message}, {"done", done}};
    if (done) out["done_reason"] = "stop";
    return out.dump() + "\n";
  };
  std::string out;
  for (const auto& piece : halves(turn.text))
    out += line({{"role", "assistant"}, {"content", piece}}, false);
  if (!turn.calls.empty()) {
    kelvo::Json calls = kelvo::Json::array();
    for (const auto& call : turn.calls)
      calls.push_back({{"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    out += line({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}, false);
  }
  return out + line({{"role", "assistant"}, {"content", ""}}, true);
}

}  // namespace provider_streams_detail

// The streamed body, and the reply's content type.
inline std::string provider_stream_body(WireFormat format, const StreamedTurn& turn) {
  namespace d = provider_streams_detail;
  switch (format) {
    case WireFormat::AnthropicMessages:
      return d::anthropic(turn);
    case WireFormat::OpenAiChat:
      return d::openai_chat(turn);
    case WireFormat::OpenAiResponses:
      return d::openai_responses(turn);
    case WireFormat::Gemini:
      return d::gemini(turn);
    case WireFormat::Ollama:
      return d::ollama(turn);
  }
  return {};
}

inline std::string provider_stream_head(WireFormat format) {
  return format == WireFormat::Ollama ? "Content-Type: application/x-ndjson\r\n"
                                      : "Content-Type: text/event-stream\r\n";
}

// The whole streamed answer, as the provider frames it.
inline Reply provider_stream(WireFormat format, const StreamedTurn& turn) {
  // The body is a single piece without delay, and replay() chunks by default, so it travels as one
  // HTTP chunk. The halves are separate deltas inside it, not separate writes.
  return replay(200, provider_stream_head(format), {{{}, provider_stream_body(format, turn)}});
}

// The answer broken off by a reset in the middle of the turn's first call.
inline Reply cut_provider_stream(WireFormat format, const StreamedTurn& turn) {
  const auto body = provider_stream_body(format, turn);
  // Ends the body two bytes into the name: for builtin__echo the last bytes sent are "bu", inside
  // an unfinished JSON value. The turn needs at least one call, or at(0) throws. The name needs
  // two bytes or more and must not occur earlier in the body, for instance in the turn's text,
  // because find() takes the first match.
  const auto cut = body.find(turn.calls.at(0).name) + 2;
  return replay(200, provider_stream_head(format), {{{}, body.substr(0, cut)}}, Framing::Chunked,
                true);
}

// The tool names a request offers.
inline std::vector<std::string> offered_tool_names(WireFormat format, const kelvo::Json& body) {
  std::vector<std::string> names;
  // Here each entry of `tools` is a group with its own list of declarations, so the names lie one
  // level deeper. A request without tools gives an empty list in each format.
  if (format == WireFormat::Gemini) {
    for (const auto& group : body.value("tools", kelvo::Json::array()))
      for (const auto& declaration : group.value("functionDeclarations", kelvo::Json::array()))
        names.push_back(declaration.value("name", ""));
    return names;
  }
  for (const auto& tool : body.value("tools", kelvo::Json::array())) {
    // Tells the two flat layouts apart by shape, not by format: the name sits either inside a
    // "function" object or on the tool itself.
    if (tool.contains("function")) {
      names.push_back(tool["function"].value("name", ""));
    } else {
      names.push_back(tool.value("name", ""));
    }
  }
  return names;
}

struct ToolResultSeen {
  std::string call;     // the call id, or the tool name where the format has no ids
  std::string content;  // as sent, serialised when it is not a string
};

// The tool results a request hands the model, in order.
inline std::vector<ToolResultSeen> tool_results(WireFormat format, const kelvo::Json& body) {
  // A string is taken without its JSON quotes, so a result sent as "ok" compares equal to ok,
  // while an object comes back as its compact dump.
  const auto text_of = [](const kelvo::Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  std::vector<ToolResultSeen> out;
  switch (format) {
    case WireFormat::AnthropicMessages:
      // A message's content may also be a plain string; the array check passes over those, since
      // only blocks can hold a tool_result.
      for (const auto& message : body.value("messages", kelvo::Json::array()))
        if (message.contains("content") && message["content"].is_array())
          for (const auto& block : message["content"])
            if (block.value("type", "") == "tool_result")
              out.push_back({block.value("tool_use_id", ""), text_of(block.value("content", ""))});
      break;
    case WireFormat::OpenAiChat:
    case WireFormat::Ollama:
      // One loop serves both formats: tool_call_id is used when present, else tool_name, else an
      // empty string.
      for (const auto& message : body.value("messages", kelvo::Json::array()))
        if (message.value("role", "") == "tool")
          out.push_back({message.value("tool_call_id", message.value("tool_name", "")),
                         text_of(message.value("content", ""))});
      break;
    case WireFormat::OpenAiResponses:
      for (const auto& item : body.value("input", kelvo::Json::array()))
        if (item.value("type", "") == "function_call_output")
          out.push_back({item.value("call_id", ""), text_of(item.value("output", ""))});
      break;
    case WireFormat::Gemini:
      // Results are matched by function name, as this format's calls were streamed without ids. A
      // functionResponse lacking its response yields the text null.
      for (const auto& content : body.value("contents", kelvo::Json::array()))
        for (const auto& part : content.value("parts", kelvo::Json::array()))
          if (part.contains("functionResponse"))
            out.push_back({part["functionResponse"].value("name", ""),
                           text_of(part["functionResponse"].value("response", kelvo::Json()))});
      break;
  }
  return out;
}

}  // namespace kelvo::testing
