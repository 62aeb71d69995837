// The reader, the writer and the parsed-value library together, for files not yet moved to the
// narrower headers: record_fields.h (codecs, field tables), record_writer.h (writing records)
// and record_reader.h (reading them). New code includes those instead.
#pragma once

#include <nlohmann/json.hpp>

#include "json/record_fields.h"
#include "json/record_reader.h"
#include "json/record_writer.h"
