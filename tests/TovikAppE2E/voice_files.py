"""Stand-in voice files laid in a data home as complete downloads, so the program speaks
through its own helper program and hears through Whisper without fetching anything.

- The natural voice: a speech model of the real interface (input_ids, style, speed ->
  waveform) that says every phoneme as 50 ms of a 600 Hz tone, the voice tests' lexicons,
  a style file of the real size, and the runtime library the voice tests load.
- Whisper base.en: encoder and merged decoder with base.en's tensor names and sizes. The
  decoder says "Hello world again." when the recording held any sound and "Hello world."
  for silence; the tokenizer is the Whisper tests' stand-in's.
Made with Debian's python3-onnx."""

import math
import os
import sys

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "WhisperEngine"))
import make_standin  # noqa: E402  (the Whisper tests' stand-in: its tokenizer)

RUNTIME = os.path.join(TESTS, "COrt", "runtime", "node_modules", "onnxruntime-node", "bin", "napi-v6", "linux",
                       "arm64" if os.uname().machine in ("aarch64", "arm64") else "x64", "libonnxruntime.so.1")
LEXICONS = os.path.join(TESTS, "KokoroVoice", "fixtures")
MARKER = ".tovik-complete"
# The natural voice's files, as the program's table names them.
NATURAL_VOICE_FILES = ("kokoro.onnx", "af_heart.bin", "us_gold.json", "us_silver.json", "libonnxruntime.so")

TONE_HZ = 600
RATE = 24000
PHONEME_SAMPLES = 1200  # 50 ms: 30 whole periods, so the tone runs on unbroken

# What the Whisper stand-in says.
SPOKEN = "Hello world again."
SILENT = "Hello world."
# base.en's sizes, which the program feeds the decoder with.
WIDTH, LAYERS, HEADS, HEAD, STATES = 512, 6, 8, 64, 1500
VOCAB = 14
# Ids of the stand-in tokenizer: 0 " Hello", 1 " world", 2 ".", 3 " again", 10 the end.
# Position p (the cache's length plus the ids fed, minus one) says SCRIPT[p]; the prompt fills 0 and 1.
SPOKEN_SCRIPT = [12, 0, 1, 3, 2, 10]
SILENT_SCRIPT = [12, 0, 1, 2, 10, 10]
# Silence gives log-mel features of exactly -1.5 everywhere; any sound raises their mean.
LOUD_ABOVE = -1.45


def _save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    onnx.save(model, path)


def tone_model(path):
    period = [0.3 * math.sin(2 * math.pi * TONE_HZ * i / RATE) for i in range(PHONEME_SAMPLES)]
    nodes = [
        helper.make_node("Cast", ["input_ids"], ["ids_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["ids_float", "zero"], ["zeros"]),
        helper.make_node("Add", ["zeros", "speed"], ["speeds"]),
        helper.make_node("ReduceSum", ["style"], ["style_sum"], keepdims=0),
        helper.make_node("Mul", ["style_sum", "zero"], ["style_zero"]),
        helper.make_node("Add", ["speeds", "style_zero"], ["gains"]),
        helper.make_node("Unsqueeze", ["gains", "last_axis"], ["gains_3d"]),
        helper.make_node("Mul", ["gains_3d", "period"], ["tones"]),
        helper.make_node("Reshape", ["tones", "flat"], ["waveform"]),
    ]
    graph = helper.make_graph(
        nodes, "tone",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "N"]),
         helper.make_tensor_value_info("style", TensorProto.FLOAT, [1, 256]),
         helper.make_tensor_value_info("speed", TensorProto.FLOAT, [1])],
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, ["M"])],
        [helper.make_tensor("zero", TensorProto.FLOAT, [], [0.0]),
         helper.make_tensor("last_axis", TensorProto.INT64, [1], [2]),
         helper.make_tensor("period", TensorProto.FLOAT, [1, 1, PHONEME_SAMPLES], period),
         helper.make_tensor("flat", TensorProto.INT64, [1], [-1])])
    _save(graph, path)


def natural_voice(data_home):
    """Lays the natural voice's folder in the data home; returns it."""
    folder = os.path.join(data_home, "Models", "Kokoro")
    os.makedirs(folder, exist_ok=True)
    tone_model(os.path.join(folder, "kokoro.onnx"))
    os.symlink(RUNTIME, os.path.join(folder, "libonnxruntime.so"))
    for name in ("us_gold.json", "us_silver.json"):
        with open(os.path.join(LEXICONS, name), "rb") as source, open(os.path.join(folder, name), "wb") as out:
            out.write(source.read())
    with open(os.path.join(folder, "af_heart.bin"), "wb") as f:
        f.write(bytes(510 * 256 * 4))
    # The marker records the size of each file, as a download that checked them writes it.
    with open(os.path.join(folder, MARKER), "w") as marker:
        for name in NATURAL_VOICE_FILES:
            marker.write(f"{name} {os.path.getsize(os.path.join(folder, name))}\n")
    return folder


def _encoder():
    # Every state is the mean of the features.
    return helper.make_graph(
        [helper.make_node("ReduceMean", ["input_features"], ["mean"], keepdims=1),
         helper.make_node("Expand", ["mean", "shape"], ["last_hidden_state"])],
        "encoder",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, 80, 3000])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, STATES, WIDTH])],
        [helper.make_tensor("shape", TensorProto.INT64, [3], [1, STATES, WIDTH])])


def _decoder():
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "L"]),
              helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "T", WIDTH])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "L", VOCAB])]
    nodes = [
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "one"], ["fed_count"], axis=0),
        helper.make_node("Reshape", ["fed_count", "one_1d"], ["fed_1d"]),
        helper.make_node("Cast", ["input_ids"], ["ids_float"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["ids_float", "axes_0_3"], ["ids_4d"]),
        helper.make_node("Concat", ["one_1d", "heads_1d", "fed_1d", "head_1d"], ["new_shape"], axis=0),
        helper.make_node("Expand", ["ids_4d", "new_shape"], ["new_kv"]),
    ]
    for i in range(LAYERS):
        for kind in ("key", "value"):
            past, present = f"past_key_values.{i}.decoder.{kind}", f"present.{i}.decoder.{kind}"
            inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT, [1, HEADS, "P", HEAD]))
            outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT, [1, HEADS, "P2", HEAD]))
            nodes.append(helper.make_node("Concat", [past, "new_kv"], [present], axis=2))
        for kind in ("key", "value"):
            past, present = f"past_key_values.{i}.encoder.{kind}", f"present.{i}.encoder.{kind}"
            inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT, [1, HEADS, "E", HEAD]))
            outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT, [1, HEADS, "E2", HEAD]))
            keep = helper.make_graph([helper.make_node("Identity", [past], [present + ".kept"])], "keep", [],
                                     [helper.make_tensor_value_info(present + ".kept", TensorProto.FLOAT, None)])
            make = helper.make_graph(
                [helper.make_node("ReduceMean", ["encoder_hidden_states"], [present + ".mean"], keepdims=1),
                 helper.make_node("Unsqueeze", [present + ".mean", "axes_0"], [present + ".mean4"]),
                 helper.make_node("Expand", [present + ".mean4", "cross_shape"], [present + ".made"])],
                "make", [], [helper.make_tensor_value_info(present + ".made", TensorProto.FLOAT, None)])
            nodes.append(helper.make_node("If", ["use_cache_branch"], [present], then_branch=keep, else_branch=make))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    nodes += [
        helper.make_node("Shape", ["past_key_values.0.decoder.key"], ["past_shape"]),
        helper.make_node("Gather", ["past_shape", "two"], ["past_length"], axis=0),
        helper.make_node("Add", ["past_length", "fed_count"], ["end"]),
        helper.make_node("Sub", ["end", "one"], ["position_raw"]),
        helper.make_node("Min", ["position_raw", "last_position"], ["position"]),
        helper.make_node("ReduceMean", ["present.0.encoder.key"], ["heard"], keepdims=0),
        helper.make_node("Greater", ["heard", "loud_above"], ["loud"]),
        helper.make_node("Where", ["loud", "spoken_script", "silent_script"], ["script"]),
        helper.make_node("Gather", ["script", "position"], ["next"], axis=0),
        helper.make_node("Reshape", ["next", "one_one"], ["next_2d"]),
        helper.make_node("OneHot", ["next_2d", "vocab", "hot_values"], ["logits_row"], axis=-1),
        helper.make_node("Concat", ["one_1d", "fed_1d", "vocab_1d"], ["logits_shape"], axis=0),
        helper.make_node("Expand", ["logits_row", "logits_shape"], ["logits"]),
    ]
    initializers = [
        helper.make_tensor("one", TensorProto.INT64, [], [1]),
        helper.make_tensor("two", TensorProto.INT64, [], [2]),
        helper.make_tensor("one_1d", TensorProto.INT64, [1], [1]),
        helper.make_tensor("heads_1d", TensorProto.INT64, [1], [HEADS]),
        helper.make_tensor("head_1d", TensorProto.INT64, [1], [HEAD]),
        helper.make_tensor("axes_0_3", TensorProto.INT64, [2], [0, 3]),
        helper.make_tensor("axes_0", TensorProto.INT64, [1], [0]),
        helper.make_tensor("cross_shape", TensorProto.INT64, [4], [1, HEADS, STATES, HEAD]),
        helper.make_tensor("last_position", TensorProto.INT64, [], [len(SPOKEN_SCRIPT) - 1]),
        helper.make_tensor("loud_above", TensorProto.FLOAT, [], [LOUD_ABOVE]),
        helper.make_tensor("spoken_script", TensorProto.INT64, [len(SPOKEN_SCRIPT)], SPOKEN_SCRIPT),
        helper.make_tensor("silent_script", TensorProto.INT64, [len(SILENT_SCRIPT)], SILENT_SCRIPT),
        helper.make_tensor("one_one", TensorProto.INT64, [2], [1, 1]),
        helper.make_tensor("vocab", TensorProto.INT64, [], [VOCAB]),
        helper.make_tensor("vocab_1d", TensorProto.INT64, [1], [VOCAB]),
        helper.make_tensor("hot_values", TensorProto.FLOAT, [2], [0.0, 10.0]),
    ]
    return helper.make_graph(nodes, "decoder", inputs, outputs, initializers)


def whisper_base(data_home):
    """Lays Whisper base.en's folder in the data home; returns it."""
    import json
    folder = os.path.join(data_home, "Models", "openai_whisper-base.en")
    os.makedirs(folder, exist_ok=True)
    _save(_encoder(), os.path.join(folder, "encoder.onnx"))
    _save(_decoder(), os.path.join(folder, "decoder.onnx"))
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(make_standin.tokenizer(), f, ensure_ascii=False)
    os.symlink(RUNTIME, os.path.join(folder, "libonnxruntime.so"))
    open(os.path.join(folder, MARKER), "w").close()
    return folder
