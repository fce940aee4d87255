// The request transaction: the captured body of an inspected request.
//
// httpd hands a request body to the handler as a stream that can be read only
// once. The engine reads it whole in the fixup phase, keeps it twice -- as a
// NUL-terminated text for the rules and as exact bytes in 8 KiB malloc chunks
// for the handler -- and replays the chunks through the input filter
// "QMK_FILTER". The record is found again from the request notes ("bw_post"),
// also from subrequests and internal redirects. The response filter reuses
// the record type as its context.
//
// The chunk store, the joining of a URL-encoded body and the replay cursor are
// plain functions here; reading from the input filters and the filter itself
// live in body_capture.cpp, the only part that needs httpd.
#pragma once

#include <cstddef>
#include <cstdint>

#include <apr_buckets.h>
#include <apr_pools.h>
#include <apr_tables.h>
#include <httpd.h>
#include <util_filter.h>

extern "C" {

typedef struct data_chunk {
  char* data;         // kBodyChunkSize malloc block (the joined block for a form body)
  apr_size_t length;  // bytes in use
} data_chunk;

typedef struct buffer_rec {
  apr_pool_t* pool;                 // transaction pool: child of the request pool, own allocator
  char* buffer;                     // body text, buflen + 1 bytes from the request pool
  unsigned int buflen;              // declared Content-Length
  unsigned int of_status;           // 0 nothing captured, 1 ready to replay, 2 replayed
  unsigned int if_started_forwarding;
  unsigned int of_done_reading;     // response filter: EOS seen
  apr_bucket_brigade* of_brigade;   // response filter: data set aside
  apr_size_t resbody_length;        // response filter: bytes seen
  char* resbody_data;               // response filter: body text
  unsigned int reqbody_length;      // body bytes held in chunks
  apr_array_header_t* reqbody_chunks;  // data_chunk*, arrival order
  apr_pool_t* reqbody_pool;         // chunk descriptors and array
  apr_table_t* request_headers;     // copy taken at creation
  apr_off_t req_content_length;     // -1: absent or below 1
  const char* req_content_type;
  const char* reqbody_processor;    // "URLENCODED", "MULTIPART" or null
  data_chunk* reqbody_chunk_current;  // chunk being filled, or null
  char* reqbody_buffer;             // joined form body
  int reqbody_chunk_position;       // replay cursor: next chunk
  unsigned int reqbody_chunk_offset;  // replay cursor: bytes of it handed out
  data_chunk* reqbody_disk_chunk;   // replay descriptor, reused per portion
  request_rec* r;                   // request currently using the transaction
  unsigned int text_len;            // strlen(buffer), kept to append in O(new bytes)
  unsigned int text_written;        // end of the bytes ever written to buffer; a NUL is there
} buffer_rec;

// Creates the transaction of r and attaches it under "bw_post"; null on failure.
buffer_rec* get_tx(request_rec* r);
// Finds the transaction of r, its main request or an earlier request of an
// internal redirect, and points it at r; null when there is none.
buffer_rec* get_context(request_rec* r);
// Captures the body: 1 whole body, 0 no declared body, negative on failure
// (-1 store/read failure, -2 APR_EGENERAL, -3 status -3, -4 APR_TIMEUP).
apr_status_t read_body(buffer_rec* mr);
// The replay input filter "QMK_FILTER".
apr_status_t qm_post_from_buffer_filter(ap_filter_t* f, apr_bucket_brigade* bb, ap_input_mode_t eMode,
                                        apr_read_type_e eBlock, apr_off_t nBytes);
// Pool cleanup: frees the chunk blocks and the chunk pool.
apr_status_t tx_cleanup(void* data);

}  // extern "C"

namespace bw::inspection {

constexpr size_t kBodyChunkSize = 8192;   // malloc block per stored chunk
constexpr size_t kBodyReadSize = 8192;    // bytes asked of the input filters per read
constexpr int kInitialChunkSlots = 32;
constexpr size_t kTxPoolMaxFree = 64 * 1024;  // free memory the transaction allocator keeps

// Content-Length as the transaction reads it: leading space and sign, digits
// up to the first non-digit; -1 for absent, unparsable or below 1.
apr_off_t parse_content_length(const char* value);
// "URLENCODED", "MULTIPART" or null for a Content-Type value.
const char* body_processor_for(const char* content_type);

// Starts an empty chunk store; -1 on failure.
int body_store_start(buffer_rec* mr);
// Allocates the body text for the declared length; -1 on failure.
int body_text_start(buffer_rec* mr);
// Adds n received bytes to the body text (continuing at its first NUL, as far
// as the declared length allows) and to the chunk store; -1 on failure.
int body_append(buffer_rec* mr, const char* data, size_t n);
// Joins the chunks of a URL-encoded body into one block; others keep theirs.
void body_finish(buffer_rec* mr);

// Next replay portion of at most `limit` bytes (0: the rest of the chunk).
// False when the whole body was handed out.
bool body_next_portion(buffer_rec* mr, uint32_t limit, const char** data, size_t* len);
// True when every byte was handed out.
bool body_replay_done(const buffer_rec* mr);

}  // namespace bw::inspection
