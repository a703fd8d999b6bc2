#include "flags.h"

#include "kelvo/host/json_store.h"

namespace kelvo::onboarding {

namespace {

kelvo::Json with_flag(kelvo::Json settings, const char* member, bool value) {
  if (!settings.is_object()) settings = kelvo::Json::object();
  kelvo::Json& onboarding = settings["onboarding"];
  if (!onboarding.is_object()) onboarding = kelvo::Json::object();
  onboarding[member] = value;
  return settings;
}

Expected<bool, AppError> read_flag(host::StorePlugin& stores, const char* member) {
  auto store = stores.store(host::kSettingsStoreFile);
  if (!store) return Unexpected(AppError::other("store: " + store.error().message()));
  const auto settings = (*store)->get(host::kSettingsStoreKey);
  if (!settings || !settings->is_object()) return false;
  const auto onboarding = settings->find("onboarding");
  if (onboarding == settings->end() || !onboarding->is_object()) return false;
  const auto flag = onboarding->find(member);
  return flag != onboarding->end() && flag->is_boolean() && flag->get<bool>();
}

Expected<void, AppError> write_flag(host::StorePlugin& stores, const char* member, bool value) {
  auto store = stores.store(host::kSettingsStoreFile);
  if (!store) return Unexpected(AppError::other("store: " + store.error().message()));
  auto saved = (*store)->update(host::kSettingsStoreKey, [&](std::optional<kelvo::Json>& settings) {
    settings = with_flag(settings ? std::move(*settings) : kelvo::Json::object(), member, value);
    return true;
  });
  if (!saved) return Unexpected(AppError::other("store save: " + saved.error().message()));
  return {};
}

}  // namespace

kelvo::Json set_onboarding_completed(kelvo::Json settings, bool completed) {
  return with_flag(std::move(settings), "completed", completed);
}

kelvo::Json set_ai_onboarding_completed(kelvo::Json settings, bool completed) {
  return with_flag(std::move(settings), "aiCompleted", completed);
}

bool read_onboarding_completed(host::StorePlugin& stores) {
  auto completed = read_flag(stores, "completed");
  return completed && *completed;
}

Expected<bool, AppError> read_ai_onboarding_completed(host::StorePlugin& stores) {
  return read_flag(stores, "aiCompleted");
}

Expected<void, AppError> write_onboarding_completed(host::StorePlugin& stores, bool completed) {
  return write_flag(stores, "completed", completed);
}

Expected<void, AppError> write_ai_onboarding_completed(host::StorePlugin& stores, bool completed) {
  return write_flag(stores, "aiCompleted", completed);
}

}  // namespace kelvo::onboarding
