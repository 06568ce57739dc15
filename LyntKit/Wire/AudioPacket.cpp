#include "LyntKit/Wire/AudioPacket.h"

#include "LyntKit/Wire/ByteReader.h"
#include "LyntKit/Wire/ByteWriter.h"

namespace lynt {

void AudioPacket::encode(ByteWriter& writer) const {
    writer.u32(sequence);
    writer.u64(timestampMicros);
    writer.bytes(data);
}

Bytes AudioPacket::encoded() const {
    ByteWriter writer(headerBytes + data.size());
    encode(writer);
    return writer.take();
}

AudioPacket AudioPacket::decode(BytesView bytes) {
    ByteReader reader(bytes);
    AudioPacket packet;
    packet.sequence = reader.u32();
    packet.timestampMicros = reader.u64();
    packet.data = reader.rest();
    return packet;
}

} // namespace lynt
