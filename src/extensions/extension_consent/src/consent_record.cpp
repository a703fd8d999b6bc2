// The record's JSON forms and the rules over records alone.

#include <algorithm>

#include "kelvo/base/field_writer.h"
#include "kelvo/extension_consent/extension_consent.h"

namespace kelvo::extension_consent {

namespace {

// A single non-string entry fails the whole read, so a caller gets either the complete list or an
// error and never a shortened one. An empty array reads as an empty list.
Expected<std::vector<std::string>, std::string> read_permissions(const kelvo::Json& value) {
  if (!value.is_array()) return Unexpected(std::string("'permissions' is not an array"));
  std::vector<std::string> out;
  for (const auto& entry : value) {
    if (!entry.is_string()) return Unexpected(std::string("'permissions' holds a non-string"));
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// Shared by the object and array forms: a null pointer stands for an absent field. 'permissions'
// and 'consentedAt' are required, while the other two keep the defaults of ConsentRecord when
// absent. Checks run in order, so the first bad field is the one reported.
Expected<ConsentRecord, std::string> build(const kelvo::Json* permissions, const kelvo::Json* args,
                                           const kelvo::Json* consented_at,
                                           const kelvo::Json* grandfathered) {
  ConsentRecord record;
  if (!permissions) return Unexpected(std::string("missing field 'permissions'"));
  auto names = read_permissions(*permissions);
  if (!names) return Unexpected(std::move(names).error());
  record.permissions = std::move(*names);
  // Absent is not the same as null here: a field that is present but holds null is not an object
  // and is refused.
  if (args) {
    if (!args->is_object()) return Unexpected(std::string("'permissionArgs' is not an object"));
    record.permission_args = *args;
  }
  if (!consented_at) return Unexpected(std::string("missing field 'consentedAt'"));
  if (!consented_at->is_number_unsigned())
    return Unexpected(std::string("'consentedAt' is not an unsigned integer"));
  record.consented_at = consented_at->get<std::uint64_t>();
  if (grandfathered) {
    if (!grandfathered->is_boolean())
      return Unexpected(std::string("'grandfathered' is not a boolean"));
    record.grandfathered = grandfathered->get<bool>();
  }
  return record;
}

// Two arrays compare as sets: each declared element must equal some recorded one, with order and
// repeats ignored. Declared ["git"] is within recorded ["git", "npm"], but not the other way
// round. Everything else, including an array against a single value, must be equal.
bool same_or_within(const kelvo::Json& declared, const kelvo::Json& recorded) {
  if (!declared.is_array() || !recorded.is_array()) return declared == recorded;
  return std::all_of(declared.begin(), declared.end(), [&](const kelvo::Json& element) {
    return std::find(recorded.begin(), recorded.end(), element) != recorded.end();
  });
}

}  // namespace

KELVO_FIELDS_TO_JSON(ConsentRecord);

Expected<ConsentRecord, std::string> read_consent_record(const kelvo::Json& value) {
  // The pointer leads into `value`, which outlives the call to build; build copies out what it
  // keeps.
  auto member = [&](const char* key) -> const kelvo::Json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  if (value.is_object())
    return build(member("permissions"), member("permissionArgs"), member("consentedAt"),
                 member("grandfathered"));
  if (value.is_array()) {
    // The length is checked before indexing, so positions 0 to 2 exist below. A fourth value is
    // optional and fills 'grandfathered'.
    if (value.size() < 3 || value.size() > 4)
      return Unexpected("a record array holds " + std::to_string(value.size()) +
                        " values, not 3 or 4");
    return build(&value[0], &value[1], &value[2], value.size() == 4 ? &value[3] : nullptr);
  }
  return Unexpected(std::string("a record is neither an object nor an array"));
}

// Consent holds while a declaration stays the same or shrinks. With a and b recorded, declaring
// only a is covered, and declaring a and c is not, because c was never recorded.
bool consent_covers(const ConsentRecord& record, const std::vector<std::string>& declared,
                    const kelvo::Json& declared_args) {
  if (declared.empty()) return true;
  auto recorded = [&](const std::string& name) {
    return std::find(record.permissions.begin(), record.permissions.end(), name) !=
           record.permissions.end();
  };
  if (!std::all_of(declared.begin(), declared.end(), recorded)) return false;
  // Without an object of arguments there is nothing to narrow, so the names alone decide.
  if (!declared_args.is_object()) return true;
  for (const auto& [name, value] : declared_args.items()) {
    // Arguments for a permission that is not itself declared do not count against the record.
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) continue;
    auto stored = record.permission_args.find(name);
    // A declared argument with no recorded counterpart is not covered, even though the
    // permission's name was recorded.
    if (stored == record.permission_args.end() || !same_or_within(value, *stored)) return false;
  }
  return true;
}

bool declaration_covered(const std::vector<std::string>& declared, const kelvo::Json& declared_args,
                         bool built_in, const std::optional<ConsentRecord>& record) {
  return declared.empty() || built_in ||
         (record && consent_covers(*record, declared, declared_args));
}

// The null test has to come first, as the rest read through the pointer. run_grandfather_migration
// relies on the permissions test here when it dereferences manifest.permissions.
std::vector<RecordPtr> records_to_grandfather(const std::vector<RecordPtr>& records) {
  std::vector<RecordPtr> out;
  for (const auto& record : records)
    if (record && !record->is_built_in && record->enabled && record->manifest.permissions &&
        !record->manifest.permissions->empty())
      out.push_back(record);
  return out;
}

// Arguments alone declare nothing: "shell:spawn" must be among the permissions too. Unlike
// read_permissions, non-string entries are skipped and the remaining programs are kept.
std::vector<std::string> declared_shell_programs(const std::vector<std::string>& permissions,
                                                 const kelvo::Json& permission_args) {
  std::vector<std::string> out;
  if (std::find(permissions.begin(), permissions.end(), "shell:spawn") == permissions.end() ||
      !permission_args.is_object())
    return out;
  auto programs = permission_args.find("shell:spawn");
  if (programs == permission_args.end() || !programs->is_array()) return out;
  for (const auto& program : *programs)
    if (program.is_string()) out.push_back(program.get<std::string>());
  return out;
}

}  // namespace kelvo::extension_consent
