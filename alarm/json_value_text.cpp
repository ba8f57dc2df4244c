#include "alarm/json_value_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "alarm/float_text.h"

namespace yd2010 {

namespace {

// The writer's own conversion of a real: its defaults are 17 significant
// digits and no special floats, which is what valueToString(double) does
// without further arguments.
char* write_real(double v, char* out) {
    const std::string text = Json::valueToString(v);
    return std::copy_n(text.data(), std::min<std::size_t>(text.size(), 31), out);
}

char* write_stream_float(float v, char* out) {
    const int n = std::snprintf(out, 32, "%g", static_cast<double>(v));
    char* end = out + std::clamp(n, 0, 31);
    // "inf" and "nan" are spelt alike in every locale; a number gets the
    // classic locale's point, whatever printf's locale writes for it.
    return std::isfinite(v) ? with_decimal_point(out, end) : end;
}

}  // namespace

void JsonValueText::append(std::string& out, const Json::Value& v) {
    // Numbers and null are converted as the writer converts them, without
    // building and running one.
    switch (v.type()) {
        case Json::nullValue:
            out += "null";
            return;
        case Json::intValue:
            out += Json::valueToString(v.asLargestInt());
            return;
        case Json::uintValue:
            out += Json::valueToString(v.asLargestUInt());
            return;
        case Json::realValue:
            append_real(out, v.asDouble());
            return;
        default:
            break;
    }
    if (!writer_) writer_.reset(Json::StreamWriterBuilder().newStreamWriter());
    stream_.str(std::string());
    writer_->write(v, &stream_);
    out += stream_.str();
}

void JsonValueText::append_real(std::string& out, double v) { out += reals_.text(v, write_real); }

void StreamFloatText::append(std::string& out, float v) {
    out += texts_.text(v, write_stream_float);
}

}  // namespace yd2010
