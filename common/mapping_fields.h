// How the values of the mapping line fall on its TAB-separated fields.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The mapping line's TABs fix the number of markers n, but its values are
// read from the whole line by free-form input, not field by field: a field
// may give several values (a blank or a comma inside it, a repeat count
// r*c) or none (an empty field, a null value, a slash that ends the
// reading), and the numbers then fall out of step with the fields, leaving
// a number the user wrote unread. Walks the values as that reading takes
// them (the two flags, then n numbers) and tells what went out of
// step: the fields that gave several values or none, or a null value; the
// fields left unread, in whole or in part; the value columns that the
// markers got (MAPPING[0..n-1]); and to write one number per field.
//
// Returns "" when each of the `fields` fields (csv_value_count of `line`)
// gives the reading exactly one value that is not a null value and holds
// no other; otherwise the text for a note, which starts with "the mapping
// line's fields" (the caller puts the file in front of it).
std::string mapping_fields_note(std::string_view line, int32_t fields, int32_t n, std::span<const int32_t> MAPPING);
