// Orders and release functions of the legacy configuration records.
//
// Names compare in byte order (unsigned), except that the site named
// "default" sorts before every other site: it is the profile every other
// site falls back on and the writer lists it last when walking backwards.
// The rule arrays only need a deterministic order; they sort by what the
// rule applies to, then by its path.
#include "migration/legacy_config/conftypes.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

int compare_bytes(const std::string& a, const std::string& b) {
  // std::string::compare uses char_traits<char>::compare, which compares as
  // unsigned char: byte order.
  const int result = a.compare(b);
  // compare can return any magnitude, e.g. -7, which becomes -1 here, so every order in this file
  // yields only -1, 0 or 1.
  return (result > 0) - (result < 0);
}

// Used for sites only; group, database and rule orders give "default" no special place.
int compare_site_names(const char* a, const char* b) {
  const bool a_default = std::strcmp(a, "default") == 0;
  const bool b_default = std::strcmp(b, "default") == 0;
  // Taken when either side is "default": a="default", b="web" gives 0 - 1 = -1, so default sorts
  // first; two "default" names give 0.
  if (a_default || b_default) return static_cast<int>(b_default) - static_cast<int>(a_default);
  // strcmp also compares as unsigned char, so the other site names keep the byte order of
  // compare_bytes.
  const int result = std::strcmp(a, b);
  return (result > 0) - (result < 0);
}

// A missing site, group or database compares as the empty name, which sorts before every named
// one; the static keeps the returned reference valid after the call.
const std::string& name_or_empty(const conf_site_t* site) {
  static const std::string empty;
  return site ? site->name : empty;
}

const std::string& name_or_empty(const conf_group_t* group) {
  static const std::string empty;
  return group ? group->name : empty;
}

const std::string& name_or_empty(const conf_db_t* db) {
  static const std::string empty;
  return db ? db->db_name : empty;
}

using FieldPair = std::pair<const std::string*, const std::string*>;

// Compares field after field, stopping at the first difference.
int compare_in_turn(std::initializer_list<FieldPair> fields) {
  // E.g. two rules on site "a" with groups "x" and "y" order by group and never reach the path.
  for (const FieldPair& field : fields) {
    const int result = compare_bytes(*field.first, *field.second);
    if (result != 0) return result;
  }
  return 0;
}

template <typename T>
const T* as(const void* p) {
  return static_cast<const T*>(p);
}

}  // namespace

// Each site owns its groups array, which is given the group release function and both group
// orders.
conf_site_t::conf_site_t() {
  AP_Init(&groups, conf_free_group, conf_group_compare, conf_group_compare_key);
}

conf_site_t::~conf_site_t() { AP_RemoveAll(&groups); }

conf_t::conf_t() {
  AP_Init(&databases, conf_free_db, conf_db_compare, conf_db_compare_key);
  AP_Init(&sites, conf_free_site, conf_site_compare, conf_site_compare_key);
  // The rule arrays get no key order, and fs_aliases gets no order at all; only databases, sites
  // and groups are given a key order.
  AP_Init(&fs_rules, conf_free_fsrule, conf_fsrule_compare, nullptr);
  AP_Init(&net_rules, conf_free_netrule, conf_netrule_compare, nullptr);
  AP_Init(&db_rules, conf_free_dbrule, conf_dbrule_compare, nullptr);
  AP_Init(&fs_aliases, conf_free_fsalias, nullptr, nullptr);
  AP_Init(&db_object_rules, conf_free_dbobjrule, conf_dbobjrule_compare, nullptr);
}

conf_t::~conf_t() {
  // Rules point at sites, groups and databases: drop them first.
  AP_RemoveAll(&db_object_rules);
  AP_RemoveAll(&db_rules);
  AP_RemoveAll(&net_rules);
  AP_RemoveAll(&fs_rules);
  AP_RemoveAll(&fs_aliases);
  AP_RemoveAll(&sites);
  AP_RemoveAll(&databases);
  // Handed over by release in cmd_webserverplugin and cmd_applicationserver, so conf deletes them.
  delete webserver_plugin;
  delete application_server;
  // std::free needs image to come from malloc, calloc or realloc, or to be null.
  std::free(image);
}

int conf_site_compare(const void* a, const void* b) {
  return compare_site_names(as<conf_site_t>(a)->name.c_str(), as<conf_site_t>(b)->name.c_str());
}

// Key orders take the searched-for name first and the element second; swapping them flips the
// sign.
int conf_site_compare_key(const void* name, const void* site) {
  return compare_site_names(static_cast<const char*>(name), as<conf_site_t>(site)->name.c_str());
}

int conf_group_compare(const void* a, const void* b) {
  return compare_bytes(as<conf_group_t>(a)->name, as<conf_group_t>(b)->name);
}

// Uses the same byte order as conf_group_compare, since strcmp compares as unsigned char, so a
// search by key agrees with the sort.
int conf_group_compare_key(const void* name, const void* group) {
  const int result = std::strcmp(static_cast<const char*>(name), as<conf_group_t>(group)->name.c_str());
  return (result > 0) - (result < 0);
}

int conf_db_compare(const void* a, const void* b) {
  return compare_bytes(as<conf_db_t>(a)->db_name, as<conf_db_t>(b)->db_name);
}

int conf_db_compare_key(const void* name, const void* db) {
  const int result = std::strcmp(static_cast<const char*>(name), as<conf_db_t>(db)->db_name.c_str());
  return (result > 0) - (result < 0);
}

int conf_fsrule_compare(const void* a, const void* b) {
  const conf_fsrule_t* x = as<conf_fsrule_t>(a);
  const conf_fsrule_t* y = as<conf_fsrule_t>(b);
  // Site names here use plain byte order, so rules for "default" get no special place.
  return compare_in_turn({{&name_or_empty(x->site), &name_or_empty(y->site)},
                          {&name_or_empty(x->group), &name_or_empty(y->group)},
                          {&x->target.path, &y->target.path}});
}

int conf_netrule_compare(const void* a, const void* b) {
  const conf_netrule_t* x = as<conf_netrule_t>(a);
  const conf_netrule_t* y = as<conf_netrule_t>(b);
  const int result = compare_in_turn({{&name_or_empty(x->site), &name_or_empty(y->site)},
                                      {&name_or_empty(x->group), &name_or_empty(y->group)},
                                      {&x->file, &y->file}});
  if (result != 0) return result;
  // When all the text fields tie, ip and then port_low decide, compared as numbers.
  if (x->ip != y->ip) return x->ip < y->ip ? -1 : 1;
  if (x->port_low != y->port_low) return x->port_low < y->port_low ? -1 : 1;
  return 0;
}

int conf_dbrule_compare(const void* a, const void* b) {
  const conf_dbrule_t* x = as<conf_dbrule_t>(a);
  const conf_dbrule_t* y = as<conf_dbrule_t>(b);
  return compare_in_turn({{&name_or_empty(x->db), &name_or_empty(y->db)},
                          {&name_or_empty(x->site), &name_or_empty(y->site)},
                          {&name_or_empty(x->group), &name_or_empty(y->group)}, {&x->path, &y->path}});
}

int conf_dbobjrule_compare(const void* a, const void* b) {
  const conf_dbobjrule_t* x = as<conf_dbobjrule_t>(a);
  const conf_dbobjrule_t* y = as<conf_dbobjrule_t>(b);
  const int result = compare_in_turn({{&x->db_name, &y->db_name},
                                      {&name_or_empty(x->site), &name_or_empty(y->site)},
                                      {&name_or_empty(x->group), &name_or_empty(y->group)}});
  if (result != 0) return result;
  // object_type is compared as a number before object_name, so types 1 and 2 order by type
  // whatever their names are.
  if (x->object_type != y->object_type) return x->object_type < y->object_type ? -1 : 1;
  return compare_bytes(x->object_name, y->object_name);
}

// Each release function deletes through its own concrete type, so an array must hold only records
// of the type its release function names.
void conf_free_site(void* site) { delete static_cast<conf_site_t*>(site); }
void conf_free_group(void* group) { delete static_cast<conf_group_t*>(group); }
void conf_free_db(void* db) { delete static_cast<conf_db_t*>(db); }
void conf_free_fsalias(void* alias) { delete static_cast<conf_fsalias_t*>(alias); }
void conf_free_fsrule(void* rule) { delete static_cast<conf_fsrule_t*>(rule); }
void conf_free_netrule(void* rule) { delete static_cast<conf_netrule_t*>(rule); }
void conf_free_dbrule(void* rule) { delete static_cast<conf_dbrule_t*>(rule); }
void conf_free_dbobjrule(void* rule) { delete static_cast<conf_dbobjrule_t*>(rule); }
