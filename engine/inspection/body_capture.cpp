// Reading the request body from the input filters and replaying it to the
// handler through "QMK_FILTER". The bookkeeping (chunk store, body text,
// replay cursor) is in transaction.cpp; this file only moves buckets.
#include "engine/inspection/transaction.h"

#include <http_request.h>
#include <util_filter.h>

using namespace bw::inspection;

namespace {

// Rounds of "success but no data" tolerated before a read counts as stuck.
constexpr int kMaxEmptyReads = 100;

apr_status_t capture_failure(buffer_rec* mr, apr_status_t rc) {
  mr->buffer = nullptr;
  if (rc == APR_EGENERAL) return -2;
  if (rc == APR_TIMEUP) return -4;
  if (rc == -3) return -3;
  return -1;
}

// Moves one brigade into the store; -1 on a read or store failure.
int take_brigade(buffer_rec* mr, apr_bucket_brigade* bb, bool* eos, bool* got_data) {
  for (apr_bucket* b = APR_BRIGADE_FIRST(bb); b != APR_BRIGADE_SENTINEL(bb); b = APR_BUCKET_NEXT(b)) {
    if (APR_BUCKET_IS_EOS(b)) {
      *eos = true;
      continue;
    }
    const char* data = nullptr;
    apr_size_t n = 0;
    if (apr_bucket_read(b, &data, &n, APR_BLOCK_READ) != APR_SUCCESS) return -1;
    if (n > 0) {
      if (body_append(mr, data, n) != 0) return -1;
      *got_data = true;
    }
  }
  return 0;
}

}  // namespace

extern "C" apr_status_t read_body(buffer_rec* mr) {
  if (body_store_start(mr) != 0) return -1;
  if (mr->req_content_length <= 0) {
    mr->buffer = nullptr;
    return 0;
  }
  request_rec* r = mr->r;
  apr_bucket_brigade* bb = apr_brigade_create(mr->pool, r->connection->bucket_alloc);
  if (bb == nullptr || body_text_start(mr) != 0) return -1;

  // The core input filter applies the server's Timeout to each blocking read,
  // so a client that declares more than it sends ends here with APR_TIMEUP.
  for (int empty_reads = 0;;) {
    const apr_status_t rc = ap_get_brigade(r->input_filters, bb, AP_MODE_READBYTES, APR_BLOCK_READ, kBodyReadSize);
    if (rc != APR_SUCCESS) {
      apr_brigade_cleanup(bb);
      return capture_failure(mr, rc);
    }
    bool eos = false, got_data = false;
    const int taken = take_brigade(mr, bb, &eos, &got_data);
    apr_brigade_cleanup(bb);
    if (taken != 0) return -1;
    if (eos) {
      body_finish(mr);
      mr->of_status = 1;
      return 1;
    }
    empty_reads = got_data ? 0 : empty_reads + 1;
    if (empty_reads > kMaxEmptyReads) return capture_failure(mr, APR_EOF);
  }
}

extern "C" apr_status_t qm_post_from_buffer_filter(ap_filter_t* f, apr_bucket_brigade* bb, ap_input_mode_t eMode,
                                                   apr_read_type_e eBlock, apr_off_t nBytes) {
  auto* mr = static_cast<buffer_rec*>(f->ctx);
  if (mr == nullptr) {
    ap_remove_input_filter(f);
    return APR_EGENERAL;
  }
  mr->r = f->r;
  if (mr->of_status != 1) {
    ap_remove_input_filter(f);
    return ap_get_brigade(f->next, bb, eMode, eBlock, nBytes);
  }
  if (!mr->if_started_forwarding) {
    mr->if_started_forwarding = 1;
    mr->reqbody_chunk_position = 0;
    mr->reqbody_chunk_offset = 0;
    mr->reqbody_disk_chunk = static_cast<data_chunk*>(apr_pcalloc(mr->reqbody_pool, sizeof(data_chunk)));
    if (mr->reqbody_disk_chunk == nullptr) return APR_EGENERAL;
  }

  const char* data = nullptr;
  size_t len = 0;
  if (body_next_portion(mr, static_cast<uint32_t>(nBytes), &data, &len)) {
    mr->reqbody_disk_chunk->data = const_cast<char*>(data);
    mr->reqbody_disk_chunk->length = len;
    apr_bucket* b = apr_bucket_heap_create(data, len, nullptr, f->c->bucket_alloc);  // copies
    if (b == nullptr) return APR_EGENERAL;
    APR_BRIGADE_INSERT_TAIL(bb, b);
  }
  if (!body_replay_done(mr)) return APR_SUCCESS;

  apr_bucket* eos = apr_bucket_eos_create(f->c->bucket_alloc);
  if (eos == nullptr) return APR_EGENERAL;
  APR_BRIGADE_INSERT_TAIL(bb, eos);
  mr->of_status = 2;
  ap_remove_input_filter(f);
  return APR_SUCCESS;
}
