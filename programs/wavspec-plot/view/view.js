"use strict";
// Placeholder: shows the first tile of each channel.
(function () {
  const data = JSON.parse(document.getElementById("wavspec-data").textContent);
  const view = document.getElementById("view");
  const title = document.createElement("h1");
  title.textContent = data.title;
  view.appendChild(title);
  for (const channel of data.channels) {
    const canvas = document.createElement("canvas");
    canvas.className = "plot";
    view.appendChild(canvas);
    const image = new Image();
    image.onload = () => {
      canvas.width = image.width;
      canvas.height = image.height;
      canvas.getContext("2d").drawImage(image, 0, 0);
    };
    image.src = channel.tiles[0].png;
  }
})();
