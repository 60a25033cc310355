/*
 * Prints the effect catalogue for the "effects" subcommand, either as aligned text columns or as a
 * JSON array. AddEffectsCommand registers the subcommand and a --json flag kept in a shared bool.
 * After parsing, the callback hands that flag to ListEffects. ListEffects walks Catalogue() once,
 * writing each entry's number, list name, script id and five parameter labels with their defaults.
 * JsonString quotes the text fields for the JSON form.
 */
#include <fmt/core.h>

#include "cli/commands.h"
#include "engine/catalogue.h"

namespace lq::cli {

namespace {

std::string JsonString(const char* s) {
  std::string out = "\"";
  for (const char* p = s ? s : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\')
      out += '\\', out += char(c);
    else if (c < 0x20)
      out += fmt::format("\\u{:04x}", c);
    else
      out += char(c);
  }
  return out + "\"";
}

int ListEffects(bool json) {
  if (json) {
    // One object per effect; scriptId is null for effects scripts know by number only.
    fmt::print("[\n");
    const auto& all = Catalogue();
    for (size_t k = 0; k < all.size(); ++k) {
      const EffectInfo& e = all[k];
      std::string params;
      for (size_t i = 0; i < 5; ++i)
        params += fmt::format("{}{{\"label\": {}, \"default\": {}}}", i ? ", " : "", JsonString(e.labels[i]),
                              e.defaults[i]);
      // A comma follows every object except the last, keeping the array valid. A missing scriptId
      // is written as the bare literal null.
      fmt::print("  {{\"number\": {}, \"name\": {}, \"scriptId\": {}, \"parameters\": [{}]}}{}\n", e.number,
                 JsonString(e.listName), e.scriptId ? JsonString(e.scriptId) : "null", params,
                 k + 1 < all.size() ? "," : "");
    }
    fmt::print("]\n");
    return 0;
  }
  for (const EffectInfo& e : Catalogue()) {
    std::string params;
    for (int i = 0; i < 5; ++i) {
      if (i) params += ", ";
      params += fmt::format("{}={}", e.labels[size_t(i)], e.defaults[size_t(i)]);
    }
    // Fixed widths align the columns. fmt never truncates, so a longer name pushes the rest of its
    // row to the right.
    fmt::print("{:<4} {:<21} {:<20} {}\n", e.number, e.listName, e.scriptId ? e.scriptId : "-", params);
  }
  return 0;
}

}  // namespace

void AddEffectsCommand(CLI::App& app, int& status) {
  // The shared bool outlives this function, so the flag is still valid when the callback reads it
  // after parsing.
  auto json = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand("effects", "List the effects: number, name, script id, parameters with defaults");
  cmd->add_flag("--json", *json, "as JSON: number, name, scriptId, parameters (label, default)");
  cmd->callback([json, &status] { status = ListEffects(*json); });
}

}  // namespace lq::cli
