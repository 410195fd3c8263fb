#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A host parameter that tells the host a change of it may change other parameters: the trigger
    parameters, the recording mode and the layer all move other values when they change. */
template<typename ParameterType>
class MetaParameter : public ParameterType
{
public:
    using ParameterType::ParameterType;

    bool isMetaParameter() const override { return true; }
};
