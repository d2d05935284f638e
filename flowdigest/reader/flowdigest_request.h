// Reading the request: the request file (a regular file, or a stream such as
// a pipe) and the JSON request turned into the request records, from the
// root that names the request kind, with the members no reader read named.
#ifndef FLOWDIGEST_REQUEST_H
#define FLOWDIGEST_REQUEST_H

#include <cstddef>
#include <cstring>

#include "flowdigest_reader.h"

// The largest request file that is read.
constexpr long long FLOWDIGEST_MAX_REQUEST_SIZE = 1048576;

// Reads the whole request file into *buf_p (zero-terminated, released by the
// caller with free()) and its length, without the terminating zero, into
// *len_p; *stream_p, when given, tells whether it was read as a stream.
// Returns 0, or 4 with *buf_p null.
int readJson(const char *file_name, char **buf_p, size_t *len_p, bool *stream_p = nullptr);
int readJson(const char *file_name, char **buf_p);

// Parses the request text (len bytes; a zero byte in it makes the request
// malformed) into the records. Returns 0; 1 invalid content (duplicate member
// names, null arguments); 2 malformed; 3 a missing mandatory item; 4
// conflicting kinds, a refused value, a failed online read or no memory to
// parse. The form without a length parses the zero-terminated text.
int parse_input_json(const char *json_str, size_t len, const flowdigest::read_options &options, hash_config *cfg,
                     flowdigest::hash_request_kind *kind, packet_info *pkt, packet_meta *meta, extra_info *extra,
                     rehash_params *rehash);
int parse_input_json(const char *json_str, size_t len, hash_config *cfg, flowdigest::hash_request_kind *kind,
                     packet_info *pkt, packet_meta *meta, extra_info *extra, rehash_params *rehash);
int parse_input_json(const char *json_str, hash_config *cfg, flowdigest::hash_request_kind *kind, packet_info *pkt,
                     packet_meta *meta, extra_info *extra, rehash_params *rehash);

namespace flowdigest {

// The records of one request, zeroed, and their parse.
struct request_records {
    hash_config cfg{};
    hash_request_kind kind{};
    packet_info pkt{};
    packet_meta meta{};
    extra_info extra{};
    rehash_params rehash{};

    int parse(const char *json_str, const read_options &options = {})
    {
        return parse(json_str, json_str ? std::strlen(json_str) : 0, options);
    }
    int parse(const char *json_str, size_t len, const read_options &options = {})
    {
        return parse_input_json(json_str, len, options, &cfg, &kind, &pkt, &meta, &extra, &rehash);
    }
};

// The request text as a JSON tree in *root_p (the caller deletes it): status
// 0, else 2 when the text is not one JSON document (optionally followed by
// white space) or 4 when memory ran out, with the messages logged.
int parse_document(const read_options &options, const char *json_str, size_t len, cJSON **root_p);
int parse_document(const char *json_str, size_t len, cJSON **root_p);

} // namespace flowdigest

#endif
