// A request, a site and a rule list in memory, for evaluating rules without
// a server. Rules are built with a small helper and compiled the way the
// profile loader compiles them; events, skip decisions and the flood check
// are captured through the evaluation seams.
#pragma once

#include <apr_general.h>
#include <apr_strings.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/config/config_model.h"
#include "engine/core/globals.h"
#include "engine/core/late_binding.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"

namespace bw::inspection_test {

struct SearchDesc {
  const char* pattern;
  int location_id;
  const char* name = nullptr;
  bool inverse = false;
};

struct RuleDesc {
  std::vector<SearchDesc> searches;
  e_action_t action = E_deny;
  const char* category = "Attacks";
  e_operator_t op = E_any;
  DWORD sec_action = SEC_ACTION_LOG;
  int group_id = 0;
  unsigned pause_ms = 0;
};

struct LoggedEvent {
  std::string policy, block_msg, reference_id, category, text;
  int match_start, match_end;
};

class RuleFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }

  void SetUp() override {
    apr_pool_create(&pool_, nullptr);
    init_event_log(nullptr);
    std::memset(&model_, 0, sizeof model_);
    sites_.assign(2, ssite_t{});
    model_.num_site = 2;
    model_.sites = sites_.data();
    set_byte_range(&sites_[0], 0x20, 0x7E);
    sites_[0].http_status = 403;
    velmont_site_index = 0;
    pci_compliance = 0;
    filterstatus = 0;
    host_tolog = "www.example.test";

    // The request, its tables and the connection all live in pool_, so TearDown frees them with
    // the pool.
    r_ = static_cast<request_rec*>(apr_pcalloc(pool_, sizeof(request_rec)));
    r_->pool = pool_;
    r_->headers_in = apr_table_make(pool_, 8);
    r_->headers_out = apr_table_make(pool_, 8);
    r_->notes = apr_table_make(pool_, 2);
    conn_ = static_cast<conn_rec*>(apr_pcalloc(pool_, sizeof(conn_rec)));
    conn_->client_ip = const_cast<char*>("192.0.2.7");
    r_->connection = conn_;
    set_request("GET", "/index.php?a=1", "HTTP/1.1");

    // The seam lambdas capture nothing, so they reach the running test through the static active_
    // pointer.
    active_ = this;
    // Each event is copied the moment it is written, so a later event cannot overwrite an earlier
    // one in events_.
    inspection::write_event = [] { active_->events_.push_back(active_->snapshot()); };
    inspection::write_skip = [](const char*) { active_->skips_++; };
    // Counts calls and returns whatever flood_result_ the test set before running a phase.
    inspection::flood_check = [](conn_rec*) {
      active_->flood_calls_++;
      return active_->flood_result_;
    };
  }

  void TearDown() override {
    for (auto& rule : rules_)
      for (size_t i = 0; i < rule.searches_num; ++i)
        if (rule.searches[i].compiled_ok) regfree_velmont(&rule.searches[i].compiled);
    apr_pool_destroy(pool_);
  }

  // The URI is copied into the pool, but method and protocol are kept as the given pointers, so
  // they must outlive the test. args is the text after the first '?', for example "a=1" for
  // "/index.php?a=1", or null if there is no '?'.
  void set_request(const char* method, const char* uri, const char* protocol) {
    r_->method = method;
    r_->protocol = const_cast<char*>(protocol);
    r_->unparsed_uri = apr_pstrdup(pool_, uri);
    r_->the_request = apr_pstrcat(pool_, method, " ", uri, " ", protocol, nullptr);
    const char* q = std::strchr(uri, '?');
    r_->args = q ? apr_pstrdup(pool_, q + 1) : nullptr;
  }

  // Replaces the site's request rules.
  void set_rules(const std::vector<RuleDesc>& descs) {
    rules_.clear();
    searches_.clear();
    locations_.clear();
    for (const auto& desc : descs) {
      srule_t rule{};
      rule.category = const_cast<char*>(desc.category);
      rule.action = desc.action;
      rule.operator_ = desc.op;
      rule.sec_action = desc.sec_action;
      rule.group_id = desc.group_id;
      rule.pause_elapse = desc.pause_ms;
      rule.searches = add_searches(desc.searches);
      rule.searches_num = desc.searches.size();
      rules_.push_back(rule);
    }
    // The pointer is taken only after the loop, because push_back may reallocate rules_. Changing
    // rules_ later would leave the site pointing at stale storage.
    sites_[0].request_rules = rules_.data();
    sites_[0].request_num = rules_.size();
  }
  // Compiled searches, kept by the fixture.
  ssearch_t* add_searches(const std::vector<SearchDesc>& descs) {
    // A deque keeps earlier elements in place when new ones are added at the end. That keeps the
    // search arrays and locations already handed to rules valid across later calls.
    std::vector<ssearch_t>& searches = searches_.emplace_back(descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
      const SearchDesc& s = descs[i];
      // Each search gets its own one-element location made from the descriptor's name and
      // location_id.
      location_t& loc = locations_.emplace_back(location_t{const_cast<char*>(s.name), s.location_id});
      searches[i].pattern = const_cast<char*>(s.pattern);
      searches[i].location = &loc;
      searches[i].location_num = 1;
      searches[i].inverse = s.inverse;
      // A null pattern gives false without calling regcomp. Otherwise the pattern is compiled as a
      // case-insensitive extended regex.
      searches[i].compiled_ok =
          s.pattern && regcomp_velmont(&searches[i].compiled, s.pattern, REG_EXTENDED | REG_ICASE) == 0;
    }
    return searches.data();
  }

  int header_phase() { return inspection::filter_request_for_site(r_, &model_, "www.example.test"); }
  int body_phase(const std::string& body) {
    // The body is copied into the pool and kept in body_, which gives filter_post a writable
    // buffer that lives until TearDown.
    body_ = apr_pstrdup(pool_, body.c_str());
    return filter_post(body_, &model_, "www.example.test", r_, nullptr);
  }

  LoggedEvent snapshot() const {
    const sqlite_log_event_t& ev = event_log->event;
    return {ev.policy, event_log->block_msg, ev.reference_id, ev.category,
            std::string(ev.text, ev.text_len), ev.match_start, ev.match_end};
  }

  apr_pool_t* pool_ = nullptr;
  request_rec* r_ = nullptr;
  conn_rec* conn_ = nullptr;
  ssites_t model_{};
  std::vector<ssite_t> sites_;
  std::vector<srule_t> rules_;
  std::deque<std::vector<ssearch_t>> searches_;
  std::deque<location_t> locations_;
  char* body_ = nullptr;

  std::vector<LoggedEvent> events_;
  int skips_ = 0;
  int flood_calls_ = 0;
  int flood_result_ = 0;
  // Only one fixture can be active at a time, since the seams go through this single pointer.
  static inline RuleFixture* active_ = nullptr;
};

}  // namespace bw::inspection_test
