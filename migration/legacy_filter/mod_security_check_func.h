// Request-text checks of the filter language: URL decoding against the
// allowed byte range, UTF-8 validation and path normalisation. Neither
// migration tool calls them; they belong to the language's library.
// Every function works in place and returns the text, or null when the
// text is rejected (null in gives null out).
#pragma once

struct t_mod_security;

// Builds the hex-digit tables (mod_security_init calls it).
void init_hex_tables();

char* url_decode(char* text, const t_mod_security* mods);
// Length (1..6) of the UTF-8 sequence at p; -1 bad lead or continuation
// byte, -2 text ends inside the sequence, -3 value outside its length's range.
int is_unicode_symbol(const char* p);
char* unicode_decode(char* text, const t_mod_security* mods);
char* path_normalization(char* text);
char* normalization(char* text, const t_mod_security* mods);
