/*
 * Keeps the effect lists of the parameter records deep-copied. Every copy gets its own argument
 * objects from the audio-effect module, and each owner releases exactly its own in its destructor.
 * Copying and assigning MCAudioProcessParams duplicate all fields and rebuild the effect list
 * through CopyAudioEffects.
 */
#include "engine/mc_convert_params.h"

std::vector<MCAudioEffect> CopyAudioEffects(const std::vector<MCAudioEffect>& effects) {
    std::vector<MCAudioEffect> copy;
    copy.reserve(effects.size());
    for (const MCAudioEffect& effect : effects) {
        QAE::IAEArg* arg = QAE::__gnrArg();
        // A null argument still yields a new empty argument, so every copied entry has one.
        if (effect.arg) arg->CopyFrom(effect.arg);
        copy.push_back({effect.type, arg});
    }
    return copy;
}

void ReleaseAudioEffects(std::vector<MCAudioEffect>& effects) {
    // Clearing after release leaves no released pointers behind for a later release or copy.
    for (MCAudioEffect& effect : effects) QAE::__releaseArg(&effect.arg);
    effects.clear();
}

MCAudioProcessParams::~MCAudioProcessParams() { ReleaseAudioEffects(effects); }

MCAudioProcessParams::MCAudioProcessParams(const MCAudioProcessParams& other)
    : speed(other.speed),
      contrast(other.contrast),
      brightness(other.brightness),
      saturation(other.saturation),
      colorBalance{other.colorBalance[0], other.colorBalance[1], other.colorBalance[2]},
      mixFile(other.mixFile),
      subtitleFile(other.subtitleFile),
      mixStart(other.mixStart),
      mixEnd(other.mixEnd),
      volume(other.volume),
      mixVolume(other.mixVolume),
      rotation(other.rotation),
      cropWidth(other.cropWidth),
      cropHeight(other.cropHeight),
      cropX(other.cropX),
      cropY(other.cropY),
      keepAspect(other.keepAspect),
      reverse(other.reverse),
      gifPaletteSelect(other.gifPaletteSelect),
      gifPaletteFile(other.gifPaletteFile),
      effects(CopyAudioEffects(other.effects)) {}

MCAudioProcessParams& MCAudioProcessParams::operator=(const MCAudioProcessParams& other) {
    if (this == &other) return *this;
    // The full copy is built before anything is released, so the old list stays intact if copying
    // throws.
    MCAudioProcessParams copy(other);
    ReleaseAudioEffects(effects);
    speed = copy.speed;
    contrast = copy.contrast;
    brightness = copy.brightness;
    saturation = copy.saturation;
    for (int i = 0; i < 3; ++i) colorBalance[i] = copy.colorBalance[i];
    mixFile = copy.mixFile;
    subtitleFile = copy.subtitleFile;
    mixStart = copy.mixStart;
    mixEnd = copy.mixEnd;
    volume = copy.volume;
    mixVolume = copy.mixVolume;
    rotation = copy.rotation;
    cropWidth = copy.cropWidth;
    cropHeight = copy.cropHeight;
    cropX = copy.cropX;
    cropY = copy.cropY;
    keepAspect = copy.keepAspect;
    reverse = copy.reverse;
    gifPaletteSelect = copy.gifPaletteSelect;
    gifPaletteFile = copy.gifPaletteFile;
    effects.swap(copy.effects);  // the temporary releases the (now empty) old list
    return *this;
}

void MCAudioProcessParams::AddEffect(int32_t type, const QAE::IAEArg* arg) {
    QAE::IAEArg* copy = QAE::__gnrArg();
    // As in CopyAudioEffects, a null argument gives an empty one.
    if (arg) copy->CopyFrom(arg);
    effects.push_back({type, copy});
}

void MCAudioProcessParams::ClearEffects() { ReleaseAudioEffects(effects); }
