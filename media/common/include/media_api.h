// The export marker of the media layer. Every library of media/ is compiled
// with hidden visibility, and libstudio_media.so, all of them together,
// exports only what carries MEDIA_API: the functions and tables that the
// deliverables (Gorvel, Tansoq, Kestrin, Quomp, the program) call across the
// library's edge, and the few that tools and tests linking the library need
// (the check media_layer.exports_marked lists them). A class whose private
// members are compiled here is marked member by member, on the members the
// deliverables call. The decoders' kernels, their tables and every other
// internal name stay inside it.
#ifndef MEDIA_COMMON_MEDIA_API_H
#define MEDIA_COMMON_MEDIA_API_H

#define MEDIA_API __attribute__((visibility("default")))

#endif  // MEDIA_COMMON_MEDIA_API_H
