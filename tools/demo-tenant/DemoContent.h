#pragma once

// The files the demo content generator makes at build time, shared by the
// generator and the demo school that serves them.
namespace demo::content {

// Cover pictures: "<cover name>.png", drawn from the cover's title and colour.
struct Cover
{
    const char *name;
    const char *title;
    const char *kind; // the line under the title
    unsigned colour;  // 0xAARRGGBB
};

inline constexpr Cover kCovers[] = {
    {"tide-pool", "The Tide Pool", "Book", 0xff2e86ab},
    {"tide-pool-teacher", "The Tide Pool: Teacher's Notes", "Book", 0xff1b4965},
    {"bird-guide", "Field Guide to Shore Birds", "PDF", 0xff3a7d44},
    {"lesson-plans", "Lesson Plans: The Shore", "PDF", 0xff55828b},
    {"sea-songs", "Songs of the Sea", "Audio", 0xffd1495b},
    {"class-chants", "Chants for the Class", "Audio", 0xffa23b72},
    {"crab-walk", "How a Crab Walks", "Video", 0xffe07a5f},
    {"wave-film", "Waves in Motion", "Video", 0xff3d405b},
    {"weather", "Weather Explorer", "Link", 0xffedae49},
    {"moon-link", "Moon and Tides Live", "Link", 0xfff2cc8f},
    {"currents", "Ocean Currents Game", "Interactive", 0xff00798c},
    {"sorting", "Shell Sorting Game", "Interactive", 0xff81b29a},
    {"lab", "Virtual Shore Lab", "External tool", 0xff6a4c93},
    {"gradebook", "Class Gradebook", "External tool", 0xff8338ec},
    {"tide-tables", "Tide Tables", "PDF", 0xff52489c},
    {"shore-walk", "A Walk on the Shore", "Audio", 0xff4062bb},
    {"shore-projects", "Shore Projects", "Folder", 0xff2a9d8f},
};

// The generated media: "bird-guide.pdf", "sea-songs.mp3" and "crab-walk.avi"
// (motion JPEG, which the desktop's media framework plays without extra
// codecs).
inline constexpr const char *kDocument = "bird-guide.pdf";
inline constexpr const char *kSong = "sea-songs.mp3";
inline constexpr const char *kFilm = "crab-walk.avi";

} // namespace demo::content
