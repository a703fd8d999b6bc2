/*
 * Runs stored MCP servers for the commands and at start-up, and carries their status to the page.
 * A stored row is rebuilt into a transport, the supervisor starts or stops the server, and the
 * tool registry and the stored enabled flag are brought into line with it. These three places hold
 * parts of the same fact, so the order of the steps and the undoing after a failure matter. The
 * coroutines send store work to the blocking pool, while the plain listing reads the store on its
 * caller's thread. Servers that the seed passed over are remembered in the client state, so that a
 * listing shows them as failed instead of starting.
 */
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/storage/pooled_connection.h"
#include "runtime_needs.h"

namespace kelvo::mcp_lifecycle {

namespace {

namespace servers = storage::mcp_servers;

// The second argument finishes the sentence: id x with "no url" reads "MCP server 'x' has no url".
std::string bad_row(const std::string& id, std::string_view what) {
  return "MCP server '" + id + "' has " + std::string(what);
}

// Stricter than the import of other clients' files: one member that is not text fails the whole
// column instead of being dropped. Text that is not JSON fails the same object test, as a
// discarded value is not an object.
Expected<std::map<std::string, std::string>, AppError> string_map_of(const std::string& id,
                                                                     const std::string& text,
                                                                     std::string_view column) {
  const auto value = kelvo::parse_json_or_discarded(text);
  if (!value.is_object())
    return Unexpected(
        AppError::other(bad_row(id, "a stored " + std::string(column) + " that is not an object")));
  std::map<std::string, std::string> out;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string())
      return Unexpected(AppError::other(
          bad_row(id, "a stored " + std::string(column) + " value that is not text")));
    out[key] = member.get<std::string>();
  }
  return out;
}

// The step's answer, or the step's own failure as an Other error.
template <class F>
auto blocking_step(const McpServices& services, F work) {
  // Callers pass lambdas that capture by reference, so the result must be awaited before the
  // captured locals go out of scope.
  return host::await_blocking(*services.state->blocking, std::move(work));
}

// Separates a storage failure from a missing row, which becomes a not-found error naming the id.
Expected<servers::McpServerRow, AppError> read_row(const McpServices& services,
                                                   const std::string& id) {
  auto row = storage::on_connection(*services.store, [&](storage::Connection& connection) {
    return servers::get_server(connection, id, services.data_key);
  });
  if (!row) return Unexpected(row.error());
  if (!*row) return Unexpected(AppError::not_found("MCP server '" + id + "' not found"));
  return std::move(**row);
}

Expected<void, AppError> store_enabled(const McpServices& services, const std::string& id,
                                       bool enabled) {
  return storage::on_connection(*services.store, [&](storage::Connection& connection) {
    return servers::set_enabled(connection, id, enabled);
  });
}

// Works out the status shown in a listing. A row that is turned off reads "disabled" whatever the
// supervisor holds. If the supervisor has no status for an enabled row, a skip mark makes it
// "failed"; otherwise the seed has not got to it yet and it reads "starting". The tool count is 0
// unless the supervisor can list the tools.
std::string status_of_row(const servers::McpServerRow& row, const McpServices& services,
                          std::size_t& tools_count) {
  tools_count = 0;
  if (!row.enabled) return "disabled";
  const auto status = services.state->supervisor->status(row.id);
  if (!status) return services.state->skipped(row.id) ? "failed" : "starting";
  if (auto tools = services.state->supervisor->list_tools(row.id)) tools_count = tools->size();
  return std::string(mcp::to_string(*status));
}

// Turns a server on for the seed: logged and skipped on any failure.
boost::asio::awaitable<void> seed_one(McpServices services, servers::McpServerRow row) {
  auto& state = *services.state;
  auto transport = transport_from_row(row);
  // The supervisor has not been told of the server yet and will have no status for it, so the skip
  // mark is what makes a listing say "failed".
  if (!transport) {
    log_warn("mcp", "[mcp seed] skipping '" + row.id + "': " + transport.error().message());
    state.mark_skipped(row.id);
    co_return;
  }
  // A missing runtime_installed function counts as not installed. The seed does not offer a
  // download, as there is no request to answer.
  if (const auto runtime = required_runtime(*transport);
      runtime && !(state.runtime_installed && state.runtime_installed(*runtime))) {
    log_warn("mcp", "[mcp seed] '" + row.id + "' needs runtime '" + *runtime +
                        "' which is not installed yet — skipping handshake until it's "
                        "installed via Settings");
    state.mark_skipped(row.id);
    co_return;
  }
  auto waiting = state.supervisor->enable_and_wait_for_tools(
      mcp::McpServerConfig{row.id, row.display_name, std::move(*transport)}, kEnableWait);
  auto tools = co_await std::move(waiting);
  // No skip mark and no disable here: the supervisor already knows this server, so a listing shows
  // the status the supervisor reports. This differs from turn_on, which stops a server that failed
  // its handshake.
  if (!tools) {
    log_warn("mcp", "[mcp seed] handshake failed for '" + row.id + "': " + tools.error().display());
    co_return;
  }
  if (!services.tools) co_return;
  if (auto registered = services.tools->register_mcp(row.id, descriptors_from_mcp_tools(*tools));
      !registered)
    log_warn("mcp", "[mcp seed] failed to register tools for '" + row.id +
                        "': " + registered.error().message());
}

// Starts the server and waits for it, files its tools, sets its flag; a
// failure undoes what it started.
boost::asio::awaitable<Expected<void, AppError>> turn_on(McpServices services, std::string id,
                                                         std::string display_name,
                                                         mcp::McpTransportSpec transport) {
  // The stored flag is written last, so a row does not become enabled unless the server answered
  // and its tools were accepted.
  auto& supervisor = *services.state->supervisor;
  // Whatever the seed recorded no longer counts, since the server is now being started on request.
  services.state->clear_skipped(id);
  auto waiting = supervisor.enable_and_wait_for_tools(
      mcp::McpServerConfig{id, std::move(display_name), std::move(transport)}, kEnableWait);
  auto tools = co_await std::move(waiting);
  if (!tools) {
    // Told to stop, because the enable above leaves the supervisor in charge of the server even
    // when the wait ends in failure.
    supervisor.disable(id);
    co_return Unexpected(
        AppError::other("MCP server '" + id + "' handshake failed: " + tools.error().display()));
  }
  if (services.tools)
    if (auto registered = services.tools->register_mcp(id, descriptors_from_mcp_tools(*tools));
        !registered) {
      supervisor.disable(id);
      co_return Unexpected(registered.error());
    }
  auto storing = blocking_step(services, [&] { return store_enabled(services, id, true); });
  auto stored = co_await std::move(storing);
  // Undoes both earlier steps. The outcome of dropping the tools is ignored so that the storage
  // error is the one reported.
  if (!stored) {
    supervisor.disable(id);
    if (services.tools) (void)services.tools->unregister_mcp(id);
  }
  co_return stored;
}

// Stops the server before its tools are dropped, and writes the flag last. Without a tool registry
// that middle step falls away.
boost::asio::awaitable<Expected<void, AppError>> turn_off(McpServices services, std::string id) {
  services.state->supervisor->disable(id);
  if (services.tools)
    if (auto dropped = services.tools->unregister_mcp(id); !dropped)
      co_return Unexpected(dropped.error());
  auto storing = blocking_step(services, [&] { return store_enabled(services, id, false); });
  auto stored = co_await std::move(storing);
  co_return stored;
}

}  // namespace

// Seed tasks and commands use this set at the same time, so access to it goes through the mutex.
// Marking an id twice has no further effect.
void McpState::mark_skipped(const std::string& id) {
  std::lock_guard lock(skipped_mutex_);
  skipped_.insert(id);
}
// Clearing an id that was not marked does nothing, so callers need not ask first.
void McpState::clear_skipped(const std::string& id) {
  std::lock_guard lock(skipped_mutex_);
  skipped_.erase(id);
}
// Tells how things stood while the lock was held; the mark may change as soon as this returns.
bool McpState::skipped(const std::string& id) const {
  std::lock_guard lock(skipped_mutex_);
  return skipped_.contains(id);
}
// There is no audit writer when no data store was managed at installation, and then there is
// nothing to wait for. This blocks, so coroutines call it from within work on the blocking pool.
void McpState::wait_audit_written() const {
  if (audit) audit->wait_written();
}

// Keeps two kinds of failure apart. A call that did not go through comes back as error text, while
// a tool that ran and reported an error is a result with is_error set.
boost::asio::awaitable<Expected<mcp_tool_adapter::McpCallResult, std::string>>
SupervisorGate::call_tool(std::string server_id, std::string tool_name, kelvo::Json arguments) {
  using Result = Expected<mcp_tool_adapter::McpCallResult, std::string>;
  auto calling =
      supervisor_->call_tool(std::move(server_id), std::move(tool_name), std::move(arguments));
  auto called = co_await std::move(calling);
  if (!called) co_return Result(Unexpected(called.error().display()));
  co_return Result(mcp_tool_adapter::McpCallResult{std::move(called->content), called->is_error});
}

// Taken by value so that the schemas can be moved out; install_server passes a copy and can still
// count its own list afterwards. The tool's name fills the first two fields, and a missing
// description becomes empty text.
std::vector<extension_manifest::ManifestTool> descriptors_from_mcp_tools(
    std::vector<mcp::McpToolDescriptor> tools) {
  std::vector<extension_manifest::ManifestTool> out;
  out.reserve(tools.size());
  for (auto& tool : tools)
    out.push_back(
        {tool.name, tool.name, tool.description.value_or(""), std::move(tool.input_schema)});
  return out;
}

// Rebuilds the transport that input_to_row flattened. The row is not trusted to be well formed: a
// missing url or command, an unknown kind or a column of the wrong shape is an error that names
// the server.
Expected<mcp::McpTransportSpec, AppError> transport_from_row(const servers::McpServerRow& row) {
  if (row.transport_kind == "http") {
    if (!row.url) return Unexpected(AppError::other(bad_row(row.id, "no url")));
    auto headers = string_map_of(row.id, row.headers_json, "headers_json");
    if (!headers) return Unexpected(headers.error());
    return mcp::McpTransportSpec(mcp::HttpSpec{*row.url, std::move(*headers)});
  }
  if (row.transport_kind != "stdio")
    return Unexpected(AppError::other(bad_row(row.id, "an unknown transport kind")));
  if (!row.command) return Unexpected(AppError::other(bad_row(row.id, "no command")));
  // Text that does not parse is not an array either, so broken JSON and JSON of another shape give
  // the same error.
  const auto args = kelvo::parse_json_or_discarded(row.args_json);
  if (!args.is_array())
    return Unexpected(AppError::other(bad_row(row.id, "stored args that are not a list")));
  mcp::StdioSpec spec{*row.command, {}, {}, row.cwd};
  for (const auto& arg : args) {
    if (!arg.is_string())
      return Unexpected(AppError::other(bad_row(row.id, "a stored argument that is not text")));
    spec.args.push_back(arg.get<std::string>());
  }
  auto env = string_map_of(row.id, row.env_json, "env_json");
  if (!env) return Unexpected(env.error());
  spec.env = std::move(*env);
  return mcp::McpTransportSpec(std::move(spec));
}

// Joins the stored rows with the live state of the supervisor. The two are read one after the
// other and not under a common lock, so a status may be newer than its row.
Expected<kelvo::Json, AppError> list_servers_with_status(const McpServices& services) {
  auto listed = storage::on_connection(*services.store, [&](storage::Connection& connection) {
    return servers::list_servers(connection, services.data_key);
  });
  if (!listed) return Unexpected(listed.error());
  kelvo::Json out = kelvo::Json::array();
  for (const auto& row : listed->rows) {
    std::size_t tools_count = 0;
    const auto status = status_of_row(row, services, tools_count);
    kelvo::Json summary = kelvo::Json::object();
    summary["id"] = row.id;
    summary["displayName"] = row.display_name;
    summary["description"] = row.description ? kelvo::Json(*row.description) : kelvo::Json(nullptr);
    summary["transportKind"] = row.transport_kind;
    summary["enabled"] = row.enabled;
    summary["status"] = status;
    summary["toolsCount"] = tools_count;
    out.push_back(std::move(summary));
  }
  return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Reads the row, settles the runtime question, then hands over to turn_on or turn_off. The
// transport is rebuilt for turning off as well, because it tells which runtime the server no
// longer uses.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> set_server_enabled(McpServices services,
                                                                           std::string id,
                                                                           bool enabled) {
  using Result = Expected<kelvo::Json, AppError>;
  auto reading = blocking_step(services, [&] { return read_row(services, id); });
  auto row = co_await std::move(reading);
  if (!row) co_return Result(Unexpected(row.error()));
  auto transport = transport_from_row(*row);
  if (!transport) co_return Result(Unexpected(transport.error()));
  const auto runtime = required_runtime(*transport);
  // Just turning on needs the runtime to be there; a server can be turned off after its runtime
  // has gone.
  if (enabled && runtime) {
    auto checking = runtime_to_download(services.runtimes, *runtime);
    auto missing = co_await std::move(checking);
    if (!missing) co_return Result(Unexpected(std::move(missing).error()));
    if (*missing) co_return Result(needs_runtime_reply(**missing));
  }
  // Building the awaitable runs nothing until it is awaited. One branch alone is evaluated, so the
  // transport is moved from just when turning on, and the runtime was worked out before that move.
  auto applying = enabled ? turn_on(services, id, row->display_name, std::move(*transport))
                          : turn_off(services, id);
  auto applied = co_await std::move(applying);
  if (!applied) co_return Result(Unexpected(applied.error()));
  if (enabled)
    record_consumer(services.runtimes, runtime, id);
  else
    forget_consumer(services.runtimes, runtime, id);
  // A plain true means the change was made, which sets it apart from the reply that asks for a
  // runtime.
  co_return Result(kelvo::Json(true));
}
#pragma GCC diagnostic pop

boost::asio::awaitable<Expected<void, AppError>> uninstall_server(McpServices services,
                                                                  std::string id) {
  // The runtime is decided afresh: a row that cannot be read only means none is known.
  auto reading = blocking_step(services, [&] { return read_row(services, id); });
  const auto row = co_await std::move(reading);
  std::optional<std::string> runtime;
  if (row)
    if (const auto transport = transport_from_row(*row)) runtime = required_runtime(*transport);
  // Stopped before the row is deleted, so a running server is not left behind without a row to
  // show or control it.
  services.state->supervisor->disable(id);
  if (services.tools)
    if (auto dropped = services.tools->unregister_mcp(id); !dropped)
      co_return Unexpected(dropped.error());
  auto deleting = blocking_step(services, [&]() -> Expected<void, AppError> {
    // Rows still queued for this server would otherwise be written after the delete and bring back
    // entries for an id that is gone.
    services.state->wait_audit_written();
    return storage::on_connection(*services.store, [&](storage::Connection& connection) {
      return servers::delete_server_everywhere(connection, id);
    });
  });
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return deleted;
  // Reached just after a successful delete, so a server that is still stored keeps its claim on
  // the runtime. The runtime is empty when the row could not be read or needs none.
  forget_consumer(services.runtimes, runtime, id);
  co_return deleted;
}

// Reads the stored servers once at start-up and starts those that are turned on. If the listing
// fails, this is logged and no server is started.
boost::asio::awaitable<void> seed_enabled_servers(McpServices services) {
  auto listing = blocking_step(services, [&]() -> Expected<servers::ServerList, AppError> {
    return storage::on_connection(*services.store, [&](storage::Connection& connection) {
      return servers::list_servers(connection, services.data_key);
    });
  });
  auto listed = co_await std::move(listing);
  if (!listed) {
    log_warn("mcp", "[mcp seed] failed to list servers: " + listed.error().message());
    co_return;
  }
  // These rows never reach seed_one, so they are marked as skipped here.
  for (const auto& [id, why] : listed->unreadable) {
    log_warn("mcp", "[mcp seed] skipping '" + id + "': " + why);
    services.state->mark_skipped(id);
  }
  std::vector<servers::McpServerRow> enabled;
  for (auto& row : listed->rows)
    if (row.enabled) enabled.push_back(std::move(row));
  if (enabled.empty()) co_return;
  log_info("mcp",
           "[mcp seed] seeding " + std::to_string(enabled.size()) + " enabled MCP server(s)");
  // A task per server: one that hangs holds up no other.
  for (auto& row : enabled) services.state->tasks->spawn(seed_one(services, std::move(row)));
}

// Passes status events on until the supervisor is found to be gone. It holds the supervisor
// weakly, so a waiting forwarder does not keep it alive.
boost::asio::awaitable<void> forward_status(host::Broadcast<mcp::StatusEvent>::Receiver receiver,
                                            std::weak_ptr<mcp::McpSupervisor> supervisor,
                                            std::function<void(const kelvo::Json&)> emit) {
  for (;;) {
    auto receiving = receiver.recv();
    auto next = co_await std::move(receiving);
    if (const auto* event = std::get_if<mcp::StatusEvent>(&next)) {
      emit(kelvo::Json(*event));
      continue;
    }
    // Fallen behind: what was missed is told by each server's status now.
    const auto live = supervisor.lock();
    if (!live) co_return;
    // Missed events are not replayed: three lost changes of one server come out as a single event
    // with its present status. The strong pointer is released at the end of this pass, before the
    // next wait.
    for (const auto& event : live->statuses()) emit(kelvo::Json(event));
  }
}

}  // namespace kelvo::mcp_lifecycle
