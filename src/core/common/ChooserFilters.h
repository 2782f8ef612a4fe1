#pragma once

#include <QString>

namespace belvox {

// The filter of the choosers that open a sound file or a song-list file (the programme's song,
// the player's "打开", the song list to unpack): every file first, then each kind. Written as
// Prompts reads filters: caption and pattern pairs separated by "|".
inline QString soundOrSongListFilter()
{
    return QStringLiteral("(*.*)|*.*|*.wav（声音文件）|*.wav|*.mid|*.mid|*.mp3（mp3文件）|*.mp3|"
                          "*.wma（wma文件）|*.wma|*.qv(歌曲列表文件)|*.qv");
}

} // namespace belvox
