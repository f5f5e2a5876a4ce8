// The export marker of the media layer. Every library of media/ is compiled
// with hidden visibility, and libstudio_media.so, all of them together,
// exports only what carries MEDIA_API: the classes, functions and tables
// that the deliverables (Gorvel, Tansoq, Kestrin, Quomp), the program, the
// tools and the tests call across the library's edge. The decoders' kernels,
// their tables and every other internal name stay inside it.
#ifndef MEDIA_COMMON_MEDIA_API_H
#define MEDIA_COMMON_MEDIA_API_H

#define MEDIA_API __attribute__((visibility("default")))

#endif  // MEDIA_COMMON_MEDIA_API_H
