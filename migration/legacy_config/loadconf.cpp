// Reading the legacy configuration file line by line.
//
// A line is split into words like a shell would, only simpler: quotes group
// blanks and "#" into a word, a "#" that starts a word starts a comment, and
// a "%" before the command word disables the line. The command word selects
// the command, which parses the rest with the option parser and adds its
// record, or reports the first problem and adds nothing. After the last line
// the rule arrays are put in their final shape.
#include "migration/legacy_config/loadconf.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "migration/legacy_config/conf_command.h"
#include "migration/legacy_config/conf_strings.h"

conf_t* conf = nullptr;

namespace legacy_conf {
namespace {

struct CommandEntry {
  const char* word;
  CommandHandler handler;
};

constexpr CommandEntry kCommands[] = {
    {"adddb", cmd_adddb},
    {"addsite", cmd_addsite},
    {"addgroup", cmd_addgroup},
    {"fsrulealias", cmd_fsrulealias},
    {"fsaccessrule", cmd_fsaccessrule},
    {"netaccessrule", cmd_netaccessrule},
    {"dbaccessrule", cmd_dbaccessrule},
    {"dbaccessrule2", cmd_dbaccessrule2},
    {"setopts", cmd_setopts},
    {"webserverplugin", cmd_webserverplugin},
    {"applicationserver", cmd_applicationserver},
};

CommandHandler find_command(const char* word) {
  for (const CommandEntry& entry : kCommands) {
    if (std::strcmp(entry.word, word) == 0) return entry.handler;
  }
  return nullptr;
}

enum class ParseResult { ok, parse_error, too_many_arguments };

size_t skip_space(std::string_view line, size_t i) {
  while (i < line.size() && myisspace(static_cast<unsigned char>(line[i]))) ++i;
  return i;
}

// Splits one line (without its LF) into words.
ParseResult ParseArgumentString(std::string_view line, bool* disabled, std::vector<std::string>* words) {
  size_t i = skip_space(line, 0);
  *disabled = i < line.size() && line[i] == '%';
  if (*disabled) ++i;

  for (;;) {
    i = skip_space(line, i);
    if (i == line.size() || line[i] == '#') return ParseResult::ok;
    std::string word;
    if (line[i] == '"' || line[i] == '\'') {
      const size_t close = line.find(line[i], i + 1);
      if (close == std::string_view::npos) return ParseResult::parse_error;
      word.assign(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const size_t start = i;
      while (i < line.size() && !myisspace(static_cast<unsigned char>(line[i]))) ++i;
      word.assign(line.substr(start, i - start));
    }
    if (word.empty()) continue;
    if (words->size() == CONF_MAX_ARGS) return ParseResult::too_many_arguments;
    words->push_back(std::move(word));
  }
}

void execute_line(conf_t& config, ReaderState& reader, std::string_view line) {
  bool disabled = false;
  std::vector<std::string> words;
  switch (ParseArgumentString(line, &disabled, &words)) {
    case ParseResult::parse_error:
      report("Line %d: Parse error\n", reader.line);
      return;
    case ParseResult::too_many_arguments:
      report("Line %d: too many arguments\n", reader.line);
      return;
    case ParseResult::ok:
      break;
  }
  if (words.empty()) return;
  if (disabled && !reader.keep_disabled) return;

  const CommandHandler handler = find_command(words[0].c_str());
  if (handler == nullptr) {
    report("Line %d: Error: unknown command \"%s\"\n", reader.line, words[0].c_str());
    return;
  }
  // The option parser permutes argv and commands lower-case words in place:
  // they work on the line's own copies.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Command cmd{config, reader, disabled, static_cast<int>(words.size()), argv.data(), {}};
  handler(cmd);
}

// Of the file-system rules made from aliases, the first one carrying each
// alias name is kept.
void drop_repeated_alias_rules(conf_t& config) {
  std::set<std::string> seen;
  for (int i = 0; i < config.fs_rules.num;) {
    const auto* rule = static_cast<const conf_fsrule_t*>(config.fs_rules.data[i]);
    if (!rule->alias_name.empty() && !seen.insert(rule->alias_name).second) {
      AP_DeleteAt(&config.fs_rules, i, 1);
    } else {
      ++i;
    }
  }
}

void record_object_rule_positions(conf_t& config) {
  for (int i = 0; i < config.db_object_rules.num; ++i) {
    auto* rule = static_cast<conf_dbobjrule_t*>(config.db_object_rules.data[i]);
    rule->site_index = rule->db_index = rule->group_index = -1;
    if (rule->site != nullptr) find_site(config, rule->site->name.c_str(), &rule->site_index);
    find_db(config, rule->db_name.c_str(), &rule->db_index);
    if (rule->site != nullptr && rule->group != nullptr)
      find_group(*rule->site, rule->group->name.c_str(), &rule->group_index);
  }
}

void finish(conf_t& config) {
  drop_repeated_alias_rules(config);
  record_object_rule_positions(config);
  AP_MergeSort(&config.fs_rules);
  AP_MergeSort(&config.net_rules);
  AP_MergeSort(&config.db_rules);
  AP_MergeSort(&config.db_object_rules);
}

void read_lines(conf_t& config, ReaderState& reader, const char* text) {
  for (const char* p = text; *p != '\0';) {
    ++reader.line;
    const char* end = std::strchr(p, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length >= CONF_MAX_LINE) {
      report("Line %d: Error: string is too long\n", reader.line);
    } else if (length > 0) {
      execute_line(config, reader, std::string_view(p, length));
    }
    if (end == nullptr) break;
    p = end + 1;
  }
}

}  // namespace
}  // namespace legacy_conf

char* conf_image_alloc(std::size_t size, std::time_t load_time) {
  char* image = static_cast<char*>(std::calloc(1, CONF_IMAGE_HEADER_SIZE + size + 1));
  if (image == nullptr) return nullptr;
  const uint32_t words[4] = {0, 2, static_cast<uint32_t>(load_time), 0};
  std::memcpy(image, words, sizeof words);
  return image;
}

void freeconf() {
  delete conf;
  conf = nullptr;
}

void initconf(char* image) {
  freeconf();
  conf = new conf_t;
  conf->image = image;
}

int loadconf(char* image, int keep_disabled) {
  freeconf();
  initconf(image);
  if (image == nullptr) return 0;

  legacy_conf::ReaderState reader;
  reader.keep_disabled = keep_disabled != 0;
  legacy_conf::read_lines(*conf, reader, conf_image_text(image));
  legacy_conf::finish(*conf);
  return 1;
}
