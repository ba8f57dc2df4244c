// The numbers of a record's snapshot for the history's summary, read
// through its plug-in once as the record is stored, as the page's thinning
// reads them from the records.
#pragma once

#include "devhost/history/history_store.h"
#include "devhost/history/record_decoder.h"

namespace devhost {

// Reads with `decoder`, which must outlive it and serve no other thread
// meanwhile. Throws as the decoder does.
NumberReader record_number_reader(RecordDecoder& decoder);

}  // namespace devhost
