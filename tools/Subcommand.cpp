/*
 * Gathers the records that static Registrars hand over before main into one table, from which
 * lookup by name, the sorted help list and a subcommand's full option list are answered.
 */
#include "Subcommand.h"

#include <algorithm>
#include <memory>

namespace qkzjpeg {

namespace {
// Built on first use: the registrars of other files run during static
// initialisation, in an order the language leaves open.
std::vector<std::unique_ptr<Subcommand>> &Table() {
  // Each record has its own allocation, so the pointers handed out stay valid when the vector
  // grows.
  static std::vector<std::unique_ptr<Subcommand>> table;
  return table;
}
}  // namespace

Registrar::Registrar(Subcommand subcommand) { Table().push_back(std::make_unique<Subcommand>(std::move(subcommand))); }

std::vector<const Subcommand *> Subcommands() {
  std::vector<const Subcommand *> list;
  for (const auto &s : Table()) list.push_back(s.get());
  // Equal orders fall back to the name, compared as bytes, so the list doesn't depend on the order
  // of registration.
  std::stable_sort(list.begin(), list.end(), [](const Subcommand *a, const Subcommand *b) {
    return a->order != b->order ? a->order < b->order : std::string(a->name) < b->name;
  });
  return list;
}

const Subcommand *FindSubcommand(const std::string &name) {
  for (const auto &s : Table())
    if (name == s->name) return s.get();
  return nullptr;
}

std::vector<OptionDefinition> OptionsOf(const Subcommand &subcommand) {
  std::vector<OptionDefinition> definitions = subcommand.options;
  if (subcommand.reporting) definitions.push_back(JsonOptionDefinition());
  const auto &common = CommonOptionDefinitions();
  definitions.insert(definitions.end(), common.begin(), common.end());
  return definitions;
}

}  // namespace qkzjpeg
