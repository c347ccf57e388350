#pragma once
// The tables of the client database file, in the order the schema check visits them, with
// their column declarations exactly as they are created. Pure data; any thread.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct ClientDbTableDecl {
  std::string_view name;
  // Column declarations as created, e.g. "[Id] INTEGER PRIMARY KEY". For a table that later
  // versions widened, only the first form: the rest come from the upgrade steps.
  std::vector<std::string_view> columns;
};

inline constexpr size_t cnClientDbTables = 26;

// Every table of the file, in check order.
const std::array<ClientDbTableDecl, cnClientDbTables> &clientDbTables();

// Whether `name` is one of the file's tables (exact spelling).
bool isClientDbTable(std::string_view name);

// "Create  TABLE MAIN.[name](decl,decl,...)" for one of the tables above.
std::string clientDbCreateSql(const ClientDbTableDecl &table);

}  // namespace morvane
