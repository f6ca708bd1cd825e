// Thread names. Queues and threads carry reverse-domain labels ("cloud.mirune.finder.lecture")
// so that they can be recognised in ps, top, gdb and crash reports. The kernel keeps at most
// 15 bytes of a thread's name: it is given the tail of the label made of its last whole
// dot-separated parts that fit ("finder.lecture"), or the label's last 15 bytes when even its
// last part is longer. The full label is kept for the thread in our own records.
//
// Any thread may call these; each one names or reads only the calling thread.
#pragma once

#include <string>
#include <string_view>

namespace mirune {

// The at most 15-byte form that the kernel is given for `etiquette`; never cuts a UTF-8
// sequence in two.
std::string nomCourtDuFil(std::string_view etiquette);

// Names the calling thread after `etiquette`: the short form for the kernel, the whole
// label for etiquetteDuFilCourant(). A failure to name the thread is not an error.
void nommerLeFilCourant(std::string_view etiquette);

// The label last given to the calling thread by nommerLeFilCourant, "" when none was.
std::string_view etiquetteDuFilCourant();

}  // namespace mirune
