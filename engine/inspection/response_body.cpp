// Holding a response back until its end, and the text that is inspected.
//
// Buckets are set aside as they arrive, so the handler may reuse its brigade
// and its transient buffers. Buckets of known length are not read here:
// a large file stays a file bucket, and only the inspected first 5 MiB are
// ever read into memory (by the flattening at the end).
#include <apr_buckets.h>
#include <apr_pools.h>

#include <cstdio>

#include "engine/inspection/response_filter.h"

namespace bw::inspection {
namespace {

constexpr apr_size_t kUnknownLength = static_cast<apr_size_t>(-1);

// Makes the bucket outlive the handler's call; false when it cannot be kept.
bool set_aside(apr_bucket* e, apr_pool_t* pool) {
  apr_status_t rv = apr_bucket_setaside(e, pool);
  if (rv == APR_ENOTIMPL) {
    const char* data;
    apr_size_t length;
    rv = apr_bucket_read(e, &data, &length, APR_BLOCK_READ);
    if (rv == APR_SUCCESS) rv = apr_bucket_setaside(e, pool);
  }
  return rv == APR_SUCCESS;
}

}  // namespace

bool hold_response(buffer_rec* ctx, apr_bucket_brigade* bb, apr_pool_t* pool) {
  if (ctx->of_brigade == nullptr) ctx->of_brigade = apr_brigade_create(pool, bb->bucket_alloc);
  while (!APR_BRIGADE_EMPTY(bb)) {
    apr_bucket* e = APR_BRIGADE_FIRST(bb);
    if (APR_BUCKET_IS_EOS(e)) ctx->of_done_reading = 1;
    if (e->length == kUnknownLength) {
      // Reading turns the bucket into data and queues the rest behind it.
      const char* data;
      apr_size_t length;
      if (apr_bucket_read(e, &data, &length, APR_BLOCK_READ) != APR_SUCCESS) {
        std::fputs("BW: response data could not be read; the rest is held\n", stderr);
        std::fflush(stderr);
        apr_bucket_delete(e);
        continue;
      }
    }
    if (!set_aside(e, pool)) {
      apr_bucket_delete(e);
      continue;
    }
    if (!APR_BUCKET_IS_METADATA(e)) ctx->resbody_length += e->length;
    APR_BUCKET_REMOVE(e);
    APR_BRIGADE_INSERT_TAIL(ctx->of_brigade, e);
  }
  return ctx->of_done_reading != 0;
}

char* response_text(buffer_rec* ctx, apr_pool_t* pool) {
  apr_size_t length = ctx->resbody_length < kResponseInspectLimit ? ctx->resbody_length : kResponseInspectLimit;
  char* text = static_cast<char*>(apr_palloc(pool, length + 1));
  if (ctx->of_brigade == nullptr || apr_brigade_flatten(ctx->of_brigade, text, &length) != APR_SUCCESS) length = 0;
  text[length] = '\0';
  ctx->resbody_length = length;
  ctx->resbody_data = text;
  return text;
}

}  // namespace bw::inspection
