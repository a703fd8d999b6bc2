// The builder's place in the application: the places of this installation,
// the runtime manager, the stored Anthropic key and the event bus.

#include <filesystem>

#include "created_extensions.h"
#include "kelvo/base/json.h"
#include "kelvo/ext_builder/ext_builder.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/resource_dir.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::ext_builder {

namespace {

// The executable and resource places are filled only when their source gives one, and otherwise
// stay as default constructed.
BuilderPlaces installation_places(const host::ManagedState& registry) {
  BuilderPlaces places;
  std::error_code no_executable;
  // The kernel's link to the running binary, so the result does not depend on the working
  // directory: /opt/app/bin/app gives /opt/app/bin. The error code overload keeps an unreadable
  // link from throwing.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", no_executable);
  if (!no_executable) places.executable_dir = executable.parent_path();
  if (auto resources = registry.try_get<host::ResourceDir>(); resources && !resources->path.empty())
    places.resource_dir = resources->path;
#ifndef NDEBUG
  // Only a build run from its own source tree looks there.
  places.development_dir = trusted_development_dir(KELVO_EXT_BUILDER_SOURCE_DIR);
#endif
  return places;
}

}  // namespace

// Three failures stay apart for the caller: the connection's own message, a stored value that
// could not be read, and no value at all.
Expected<SecretString, std::string> read_anthropic_key(const storage::DataStore& data,
                                                       const platform::KeystoreState& keys) {
  auto connection = data.conn();
  if (!connection) return Unexpected(connection.error().message());
  auto key =
      storage::ai_credentials::get(**connection, "provider:anthropic", keys.data_key().bytes());
  // The outer result is tested before the inner one, so a failed read is not reported as a key
  // that was never set.
  if (!key) return Unexpected(std::string(kKeyUndecryptable));
  if (!*key) return Unexpected(std::string(kKeyNotConfigured));
  return std::move(**key);
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<CreatedExtensions>());

  // These handles are looked up once, here, and handed on, so a service registered after this call
  // is not picked up.
  auto manager = registry.try_get<runtimes::RuntimeManager>();
  auto data = registry.try_get<storage::DataStore>();
  auto keys = registry.try_get<platform::KeystoreState>();
  auto events = host::host_state<host::EventBus>(registry, "EventBus");
  auto timers = host::host_state<host::TimerService>(registry, "TimerService");

  ExtBuilderDeps deps{.places = installation_places(registry),
                      .installed_runtime = {},
                      .add_consumer = {},
                      .size_lookup = {},
                      .read_key = {},
                      .emit = {},
                      .blocking = env.blocking,
                      .timers = *timers,
                      .reactor = std::make_shared<platform::ProcessReactor>()};
  // Without a manager these three functions stay empty. Calling an empty std::function throws, so
  // they must be tested before use.
  if (manager) {
    deps.installed_runtime = [manager](std::string_view name) { return manager->resolve(name); };
    deps.add_consumer = [manager](const std::string& runtime, const std::string& consumer) {
      manager->add_consumer(runtime, consumer);
    };
    deps.size_lookup = [manager]() -> std::unique_ptr<runtimes::RuntimeSizeLookup> {
      return std::make_unique<runtimes::RuntimeManagerSizeLookup>(*manager);
    };
  }
  // The key is read anew on each call rather than at install, so one stored later is found without
  // registering the builder again. A lacking data store or keystore reads as no key configured.
  deps.read_key = [data, keys]() -> Expected<SecretString, std::string> {
    if (!data || !keys) return Unexpected(std::string(kKeyNotConfigured));
    return read_anthropic_key(*data, *keys);
  };
  // Straight to every window, past the event bridge's queue.
  deps.emit = [events](const std::string& event, const kelvo::Json& payload) {
    events->emit(event, payload);
  };
  registry.manage(std::make_shared<ExtBuilder>(std::move(deps)));
}

}  // namespace kelvo::ext_builder
