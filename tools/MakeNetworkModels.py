#!/usr/bin/python3
"""Writes the tiny stand-in networks that the network runner's tests and
benchmarks load, into tests/core/addons/data. They keep the tensor names,
element types and shapes of the real add-on models, with H and W free, and
compute something a test can predict exactly:

  eraser.onnx       uint8 "image" {1,3,H,W} and "mask" {1,1,H,W} (255 known,
                    0 hole) -> uint8 "result" {1,3,H,W}: the image where the
                    mask is 255, the colour (200, 40, 90) in the hole.
  upscaler-x4.onnx  float "image" {1,3,h,w} -> "result" {1,3,4h,4w}: each
                    value repeated 4 x 4 times (nearest neighbour), mapped
                    by 2 v - 0.25, so that dark and bright inputs leave 0..1.
  upscaler-x2.onnx  the same at 2 x: an output of the wrong size.
  corrupt.onnx      the start of eraser.onnx, cut off: no runtime loads it.

The same bytes on every run.

    tools/MakeNetworkModels.py          # needs Debian's python3-onnx
"""
import os

import onnx
from onnx import TensorProto, helper

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "core", "addons", "data")
HOLE_COLOUR = (200, 40, 90)


def tensor(name, element, channels, height="H", width="W"):
    return helper.make_tensor_value_info(name, element, [1, channels, height, width])


def model(graph):
    made = helper.make_model(graph, producer_name="Grisaillerie test models", producer_version="1",
                             opset_imports=[helper.make_opsetid("", 13)])
    made.ir_version = 7
    onnx.checker.check_model(made)
    return made


def eraser():
    nodes = [
        helper.make_node("Cast", ["image"], ["image_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Div", ["mask_f", "full"], ["known"]),
        helper.make_node("Sub", ["one", "known"], ["hole"]),
        helper.make_node("Mul", ["image_f", "known"], ["kept"]),
        helper.make_node("Mul", ["colour", "hole"], ["painted"]),
        helper.make_node("Add", ["kept", "painted"], ["sum"]),
        helper.make_node("Cast", ["sum"], ["result"], to=TensorProto.UINT8),
    ]
    constants = [
        helper.make_tensor("full", TensorProto.FLOAT, [], [255.0]),
        helper.make_tensor("one", TensorProto.FLOAT, [], [1.0]),
        helper.make_tensor("colour", TensorProto.FLOAT, [1, 3, 1, 1], [float(c) for c in HOLE_COLOUR]),
    ]
    graph = helper.make_graph(nodes, "eraser", [tensor("image", TensorProto.UINT8, 3),
                                                tensor("mask", TensorProto.UINT8, 1)],
                              [tensor("result", TensorProto.UINT8, 3)], constants)
    return model(graph)


def upscaler(scale):
    nodes = [
        helper.make_node("Resize", ["image", "", "scales"], ["big"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
        helper.make_node("Mul", ["big", "gain"], ["gained"]),
        helper.make_node("Sub", ["gained", "offset"], ["result"]),
    ]
    constants = [
        helper.make_tensor("scales", TensorProto.FLOAT, [4], [1.0, 1.0, float(scale), float(scale)]),
        helper.make_tensor("gain", TensorProto.FLOAT, [], [2.0]),
        helper.make_tensor("offset", TensorProto.FLOAT, [], [0.25]),
    ]
    graph = helper.make_graph(nodes, "upscaler_x%d" % scale, [tensor("image", TensorProto.FLOAT, 3, "h", "w")],
                              [tensor("result", TensorProto.FLOAT, 3, "H", "W")], constants)
    return model(graph)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    erase = eraser().SerializeToString()
    write("eraser.onnx", erase)
    write("upscaler-x4.onnx", upscaler(4).SerializeToString())
    write("upscaler-x2.onnx", upscaler(2).SerializeToString())
    write("corrupt.onnx", erase[:len(erase) // 2])


if __name__ == "__main__":
    main()
